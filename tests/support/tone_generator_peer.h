// The tests' view of a tone generator's state: its counters, its queue block
// and the ring's offsets, which the program itself never reads.
#ifndef ZORVELIN_TESTS_SUPPORT_TONE_GENERATOR_PEER_H_
#define ZORVELIN_TESTS_SUPPORT_TONE_GENERATOR_PEER_H_

#include <cstdint>
#include <span>

#include "sound/tone_generator.h"

namespace zorvelin {

class ToneGeneratorTestPeer {
 public:
  explicit ToneGeneratorTestPeer(const ToneGenerator& generator)
      : generator_(generator) {}

  bool running() const { return generator_.running(); }
  uint16_t waiting_notes() const { return generator_.waiting_notes(); }
  uint16_t remaining_ticks() const { return generator_.remaining_ticks(); }
  uint16_t byte_count() const { return generator_.byte_count(); }
  uint8_t clock_divider() const { return generator_.clock_divider(); }
  // The 256-byte queue block (the ring is its first 192 bytes) and the
  // ring's read and write offsets, to look at the stored events.
  std::span<const uint8_t, 256> queue_block() const {
    return generator_.queue_block();
  }
  uint16_t read_offset() const { return generator_.read_offset(); }
  uint16_t write_offset() const { return generator_.write_offset(); }

 private:
  const ToneGenerator& generator_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_TESTS_SUPPORT_TONE_GENERATOR_PEER_H_
