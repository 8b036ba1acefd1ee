// ZORVELIN_AUDIO, read once into the output it chooses, and the backend
// that output opens. A new output is one more alternative here, its line in
// ParseAudioChoice and its overload in the opener (audio_choice.cpp).
#ifndef ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
#define ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/audio/backends.h"
#include "sound/sound_backend.h"

namespace zorvelin {

// Unset or "auto": the default audio device; "device:NAME": the SDL2
// playback device NAME.
struct DeviceOutput {
  std::string name;  // empty: the default device
};
// "none": silence in real time.
struct SilentOutput {};
// "file:PATH": a render to PATH as fast as the CPU allows: its sound (.wav,
// .flac, .ogg) or what the speaker did (.mid, .svg, .json, .html).
struct FileOutput {
  std::string path;
};
// "speaker" or "speaker:PATH": the PC speaker through the kernel's pcspkr
// input device (the first that takes tones, or PATH's), in real time.
struct SpeakerOutput {
  std::string path;  // empty: find the device
};
// Any other value ("file:" and "device:" without a path or name too): the
// programs refuse it before the tune starts, and nothing plays.
struct UnknownOutput {
  std::string value;
};

using AudioChoice = std::variant<DeviceOutput, SilentOutput, FileOutput,
                                 UnknownOutput, SpeakerOutput>;

// `zorvelin_audio` is the value of ZORVELIN_AUDIO, null when it is unset.
AudioChoice ParseAudioChoice(const char* zorvelin_audio);

// The one line, without "zorvelin: " and line end, that refuses an unknown
// value: the values taken, and the one meant when it is near one of them
// (another case, blanks around it, "sdl" for auto, a file name without
// "file:"), or what "file:" and "device:" need.
std::string AudioRefusal(const UnknownOutput& unknown);

// The speaker's level that ZORVELIN_VOLUME (null when unset) asks for: a
// whole number of percent 0 to 100, 100 (exactly 1, the full level) when
// unset; nothing for any other value.
std::optional<double> LevelFromVolume(const char* zorvelin_volume);
// The one line, without "zorvelin: " and line end, that refuses such a
// value.
std::string VolumeRefusal(const char* zorvelin_volume);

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
// `makers`, the speaker at `level` (LevelFromVolume's); a render of what the
// speaker did is titled `title` (the song's name). What goes wrong is
// reported in one line on `diagnostics` (may be null). A device name that
// SDL2 does not list is refused like a render target that cannot be had,
// with the names it lists.
OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title = {},
                                double level = 1.0);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
