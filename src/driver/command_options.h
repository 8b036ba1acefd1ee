// The Linux-side options of both programs (--help, --version and, for
// zorvelin, --list-devices), each the only argument, and what each prints.
// Anything else is a song name or music commands, as it always was.
#ifndef ZORVELIN_DRIVER_COMMAND_OPTIONS_H_
#define ZORVELIN_DRIVER_COMMAND_OPTIONS_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_choice.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

enum class CommandOption { kNone, kHelp, kVersion, kListDevices };

// The option that `arguments` (the program's, without its name) are: one
// argument, exactly "--help", "-h", "--version", "-V" or, when
// `list_devices` is allowed, "--list-devices".
CommandOption ReadCommandOption(const std::vector<std::string>& arguments,
                                bool list_devices);

// "NAME VERSION\n".
std::string VersionText(std::string_view program);

// Writes an option's answer `text` on `out` and returns the exit status: 0,
// or 1 after one line on `diagnostics` naming `program` when the answer
// could not be written whole (a full disk).
int PrintAnswer(std::string_view text, std::FILE* out, std::FILE* diagnostics,
                std::string_view program);

// Prints the names of the playback devices SDL2 sees on `out`, one a line;
// the exit status (1, with one line on `diagnostics`, when SDL2's audio
// cannot be started).
int ListDevices(std::FILE* out, std::FILE* diagnostics);

// The sound output that ZORVELIN_AUDIO chooses and the speaker's settings
// (ZORVELIN_VOLUME's level, ZORVELIN_SPEAKER's model), read before anything
// is shown or played: a mistyped render must not pass for one that worked.
struct SoundSettings {
  AudioChoice choice;
  SpeakerSettings speaker;
};
// Null after the one line that refuses a value is written to `errors`.
std::optional<SoundSettings> ReadSoundSettings(std::FILE* errors);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_COMMAND_OPTIONS_H_
