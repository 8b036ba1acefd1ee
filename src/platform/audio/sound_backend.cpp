#include "platform/audio/sound_backend.h"

#include <cstring>

namespace zorvelin {

std::unique_ptr<SoundBackend> OpenSoundBackend(const char* zorvelin_audio,
                                               std::FILE* diagnostics) {
  if (zorvelin_audio != nullptr && std::strcmp(zorvelin_audio, "none") == 0) {
    return OpenSilentBackend();
  }
  // The device and file backends come next; until then everything is silent.
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics,
                 "zorvelin: sound output not available yet; playing "
                 "silently\n");
  }
  return OpenSilentBackend();
}

}  // namespace zorvelin
