#include "driver/real_sound.h"

#include <cstdio>

#include "platform/audio/sound_backend.h"
#include "sound/tone_generator.h"

namespace zorvelin {
namespace {

class BackendSound : public SoundOutput {
 public:
  explicit BackendSound(std::unique_ptr<SoundBackend> backend)
      : backend_(std::move(backend)),
        generator_(backend_->speaker(), backend_->timer()) {}
  ToneGenerator& generator() override { return generator_; }
  void Pause() override { backend_->Pause(); }
  void Resume() override { backend_->Resume(); }
  void Abandon() override { backend_->Abandon(); }

 private:
  // The generator goes first: it stops the sound on ports that still exist.
  std::unique_ptr<SoundBackend> backend_;
  ToneGenerator generator_;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenRealSound(const char* zorvelin_audio,
                                           std::FILE* diagnostics) {
  return std::make_unique<BackendSound>(
      OpenSoundBackend(zorvelin_audio, diagnostics));
}

}  // namespace zorvelin
