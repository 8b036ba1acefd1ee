// The sound of one run: the backend that stands behind the ports and the
// tone generator built on them, made together when a tune is about to play
// and taken apart in the order the generator needs.
#ifndef ZORVELIN_SOUND_RUN_SOUND_H_
#define ZORVELIN_SOUND_RUN_SOUND_H_

#include <memory>
#include <utility>

#include "sound/sound_backend.h"
#include "sound/tone_generator.h"

namespace zorvelin {

class RunSound {
 public:
  explicit RunSound(std::shared_ptr<SoundBackend> backend)
      : backend_(std::move(backend)),
        generator_(backend_->speaker(), backend_->timer()) {}
  RunSound(const RunSound&) = delete;
  RunSound& operator=(const RunSound&) = delete;

  ToneGenerator& generator() { return generator_; }
  SoundBackend& backend() { return *backend_; }

 private:
  // Declared first so that it is destroyed last: the generator stops the
  // sound on ports that still exist.
  std::shared_ptr<SoundBackend> backend_;
  ToneGenerator generator_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_RUN_SOUND_H_
