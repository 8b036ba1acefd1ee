// ZORVELIN_AUDIO, read once into the output it chooses, and the backend
// that output opens. A new output is one more alternative here, its line in
// ParseAudioChoice and its overload in the opener (audio_choice.cpp).
#ifndef ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
#define ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/audio/backends.h"
#include "sound/sound_backend.h"

namespace zorvelin {

// Unset or "auto": the default audio device.
struct DeviceOutput {};
// "none": silence in real time.
struct SilentOutput {};
// "file:PATH": a render to PATH as fast as the CPU allows: its sound (.wav,
// .flac, .ogg) or what the speaker did (.mid, .svg, .json).
struct FileOutput {
  std::string path;
};
// Any other value: reported in one line, and silence plays in its place.
struct UnknownOutput {
  std::string value;
};

using AudioChoice =
    std::variant<DeviceOutput, SilentOutput, FileOutput, UnknownOutput>;

// `zorvelin_audio` is the value of ZORVELIN_AUDIO, null when it is unset.
AudioChoice ParseAudioChoice(const char* zorvelin_audio);

// Whether the choice renders to a file: its backend is put in place at the
// end, which a signal must wait for.
inline bool RendersToFile(const AudioChoice& choice) {
  return std::holds_alternative<FileOutput>(choice);
}

struct OpenedBackend {
  // Null when no render target can be made (reported already): playing in real
  // time instead would pass for a render that worked.
  std::unique_ptr<SoundBackend> backend;
  // The chosen output could not be opened (reported in one line) and the silent
  // clock plays in its place.
  bool silent_instead = false;
};

// Opens the chosen output, the device and the sound-file render through
// `makers`; a render of what the speaker did is titled `title` (the song's
// name). What goes wrong is reported in one line on `diagnostics` (may be
// null).
OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title = {});

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
