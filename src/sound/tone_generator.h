// The tone generator: the ring of note events between the music interpreter
// and the timer tick, and the tick handler that sounds each event on the
// speaker for an exact number of ticks of 2048 / 1193180 s.
#ifndef ZORVELIN_SOUND_TONE_GENERATOR_H_
#define ZORVELIN_SOUND_TONE_GENERATOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sound/ports.h"

namespace zorvelin {

enum class QueueResult : uint8_t { kAccepted, kFull, kRejected };

// One sound of the tune, as the queue stores it in 5 bytes: kind, ticks (low
// byte first), divisor (low byte first).
struct NoteEvent {
  uint8_t kind = 0;  // 1 counted (a note's sounding part or a rest), 0 a gap
  uint16_t ticks = 0;
  uint16_t divisor = 0;
  friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

class ToneGenerator {
 public:
  // Obtains the 256-byte queue block (`kOutOfMemory` if there is no memory for
  // it) and puts timer, speaker and counters at rest with StopSound.
  ToneGenerator(SpeakerPort& speaker, TimerPort& timer);
  ~ToneGenerator();  // StopSound, then gives the block back

  QueueResult QueueTone(uint8_t kind, uint16_t frequency_hz, uint16_t units);
  void StartSound();
  void StopSound();
  bool SoundPending();
  // The timer tick handler; the timer port calls it while the generator runs.
  void SoundTick();

  // Waits that block instead of spinning; each returns as soon as its
  // condition holds. The interpreter's wait for room: StartSound has been
  // called, and this returns when the queue has room or the generator stopped.
  void WaitForRoom();
  // The foreground wait: until SoundPending is false.
  void WaitWhilePending();
  // The driver's end-of-tune wait: until the generator has stopped by itself
  // and the device has played everything rendered.
  void WaitForEnd();

 private:
  // State, for the tests, which reach it through their peer.
  friend class ToneGeneratorTestPeer;
  bool running() const;
  uint16_t waiting_notes() const;
  uint16_t remaining_ticks() const;
  uint16_t byte_count() const;
  uint8_t clock_divider() const;
  // The 256-byte queue block (the ring is its first 192 bytes) and the
  // ring's read and write offsets, to look at the stored events.
  std::span<const uint8_t, 256> queue_block() const;
  uint16_t read_offset() const;
  uint16_t write_offset() const;

 public:
  ToneGenerator(const ToneGenerator&) = delete;
  ToneGenerator& operator=(const ToneGenerator&) = delete;

  static constexpr uint16_t kBlockBytes = 256;
  static constexpr uint16_t kRingBytes = 192;
  static constexpr uint16_t kEventBytes = 5;
  // A byte count above this leaves no room for another event.
  static constexpr uint16_t kFullAbove = 187;
  static constexpr uint16_t kSilenceDivisor = 18;

 private:
  // The timer's view of the generator: its tick handler, called with the
  // interrupt lock held.
  class Tick final : public TickHandler {
   public:
    explicit Tick(ToneGenerator& generator) : generator_(generator) {}
    bool OnTick() override { return generator_.TickLocked(); }
    uint32_t QuietTicks() const override {
      return generator_.QuietTicksLocked();
    }

   private:
    ToneGenerator& generator_;
  };

  // The bodies of SoundTick and StopSound, run with interrupts disabled.
  // True when a wait for the generator may be over.
  bool TickLocked();
  uint32_t QuietTicksLocked() const;
  void StopLocked();
  uint8_t ReadByte();
  void WriteByte(uint8_t value);
  // Until `done` holds, as the timer port waits: asleep on a live tick
  // source, running the ticks in simulated time.
  void WaitUntil(const std::function<bool()>& done);

  SpeakerPort& speaker_;
  TimerPort& timer_;
  Tick tick_{*this};
  std::unique_ptr<uint8_t[]> block_;

  // Written only with interrupts disabled; the counters are read without,
  // each read one indivisible access.
  uint16_t read_offset_ = 0;
  uint16_t write_offset_ = 0;
  std::atomic<uint16_t> byte_count_{0};
  std::atomic<uint16_t> waiting_notes_{0};
  std::atomic<uint16_t> remaining_ticks_{0};
  std::atomic<bool> running_{false};
  std::atomic<uint8_t> clock_divider_{8};
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_TONE_GENERATOR_H_
