/*
 * Answers the options that stand alone on a command line and reads the sound settings from the
 * environment. ReadCommandOption only classifies; the caller then sends the matching text through
 * PrintAnswer, which turns a failed write into exit status 1. ReadSoundSettings stands apart from
 * these: it checks three variables in turn and stops at the first one refused.
 */
#include "driver/command_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/audio/backends.h"
#include "platform/audio/speaker_choice.h"

namespace zorvelin {

CommandOption ReadCommandOption(const std::vector<std::string>& arguments,
                                bool list_devices) {
  // With two or more arguments nothing counts as an option, so "--help x" gives kNone and is left
  // to the caller.
  if (arguments.size() != 1) {
    return CommandOption::kNone;
  }
  const std::string& option = arguments.front();
  if (option == "--help" || option == "-h") {
    return CommandOption::kHelp;
  }
  if (option == "--version" || option == "-V") {
    return CommandOption::kVersion;
  }
  if (list_devices && option == "--list-devices") {
    return CommandOption::kListDevices;
  }
  return CommandOption::kNone;
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " " + ZORVELIN_VERSION + "\n";
}

int PrintAnswer(std::string_view text, std::FILE* out, std::FILE* diagnostics,
                std::string_view program) {
  // Cleared so that an error left by an earlier call is not reported as this write's; if it is
  // still 0 after a failure, the message falls back to "write error".
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), out);
  // A write that failed before the flush leaves the error only in the
  // stream's error flag.
  if (std::fflush(out) == 0 && !std::ferror(out)) {
    return 0;
  }
  const int error = errno;
  // The precision is passed because a string_view need not end in a null byte.
  std::fprintf(diagnostics, "%.*s: cannot write to standard output (%s)\n",
               static_cast<int>(program.size()), program.data(),
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

int ListDevices(std::FILE* out, std::FILE* diagnostics) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListDevicesFromModule(&names, &reason)) {
    std::fprintf(diagnostics,
                 "zorvelin: cannot list the playback devices (%s)\n",
                 reason.c_str());
    return 1;
  }
  // No device is not a failure: the note goes to diagnostics, and the empty list still passes
  // through PrintAnswer, which normally gives 0.
  if (names.empty()) {
    std::fprintf(diagnostics, "zorvelin: SDL2 sees no playback device\n");
  }
  std::string list;
  for (const std::string& name : names) {
    list += name + "\n";
  }
  return PrintAnswer(list, out, diagnostics, "zorvelin");
}

std::optional<SoundSettings> ReadSoundSettings(std::FILE* errors) {
  const char* volume = std::getenv("ZORVELIN_VOLUME");
  const std::optional<double> level = LevelFromVolume(volume);
  if (!level) {
    std::fprintf(errors, "zorvelin: %s\n", VolumeRefusal(volume).c_str());
    return std::nullopt;
  }
  AudioChoice choice = ParseAudioChoice(std::getenv("ZORVELIN_AUDIO"));
  if (choice.output == nullptr) {
    std::fprintf(errors, "zorvelin: %s\n", AudioRefusal(choice).c_str());
    return std::nullopt;
  }
  const char* speaker = std::getenv("ZORVELIN_SPEAKER");
  std::optional<SpeakerModel> model = SpeakerModelFrom(speaker);
  if (!model) {
    std::fprintf(errors, "zorvelin: %s\n", SpeakerRefusal(speaker).c_str());
    return std::nullopt;
  }
  return SoundSettings{std::move(choice),
                       SpeakerSettings{*level, std::move(*model)}};
}

}  // namespace zorvelin
