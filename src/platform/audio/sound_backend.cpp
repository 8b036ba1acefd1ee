/*
 * Turns the audio setting into one opened backend: whole words are matched first, then the file
 * prefix, and anything left over plays silently. A null result comes only from the file branch, so
 * callers must check for it.
 */
#include "platform/audio/sound_backend.h"

#include <string>

namespace zorvelin {

namespace {

// The fixed ending fits only callers that go on to return the silent backend.
void Say(std::FILE* diagnostics, const char* what, const std::string& detail) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s (%s); playing silently\n", what,
                 detail.c_str());
    std::fflush(diagnostics);
  }
}

}  // namespace

std::unique_ptr<SoundBackend> OpenSoundBackend(const char* zorvelin_audio,
                                               std::FILE* diagnostics) {
  // Set but empty differs from unset: it matches no branch and is reported as unknown.
  const std::string value = zorvelin_audio == nullptr ? "auto" : zorvelin_audio;
  if (value == "none") {
    return OpenSilentBackend();
  }
  std::string reason;
  if (value == "auto") {
    if (auto device = OpenDeviceBackend(diagnostics, &reason)) {
      return device;
    }
    Say(diagnostics, "no audio device", reason);
    return OpenSilentBackend();
  }
  constexpr std::string_view kFilePrefix = "file:";
  if (value.starts_with(kFilePrefix)) {
    // "file:a.wav" gives "a.wav"; a bare "file:" passes on an empty path.
    const std::string path = value.substr(kFilePrefix.size());
    if (auto file = OpenFileBackend(path, diagnostics, &reason)) {
      return file;
    }
    // Playing in real time instead would pass for a render that worked.
    if (diagnostics != nullptr) {
      std::fprintf(diagnostics, "zorvelin: cannot render to %s (%s)\n",
                   path.c_str(), reason.c_str());
      std::fflush(diagnostics);
    }
    return nullptr;
  }
  Say(diagnostics, "ZORVELIN_AUDIO is not auto, none or file:PATH",
      "it is \"" + value + "\"");
  return OpenSilentBackend();
}

}  // namespace zorvelin
