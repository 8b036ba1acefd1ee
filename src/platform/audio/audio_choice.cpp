/*
 * Turns the text of ZORVELIN_AUDIO into one AudioChoice alternative, and separately opens the
 * backend for that alternative. Parsing opens nothing and accepts any text: what it doesn't
 * recognise is kept whole in UnknownOutput, from which AudioRefusal later builds its message.
 * Opening visits the choice with Opener and ends in a working backend, a silent one marked
 * silent_instead, or a null one after a line on the diagnostics stream. The volume text takes its
 * own path, through LevelFromVolume to the level that Opener passes on.
 */
#include "platform/audio/audio_choice.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/audio/speaker_backend.h"
#include "platform/audio/timeline_backend.h"
#include "runtime/ascii.h"

namespace zorvelin {
namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kDevicePrefix = "device:";
constexpr std::string_view kSpeakerPrefix = "speaker:";

void SaySilent(std::FILE* diagnostics, const char* what,
               const std::string& detail) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s (%s); playing silently\n", what,
                 detail.c_str());
    // A redirected stream may be buffered, so the flush gets the line out before playing begins.
    std::fflush(diagnostics);
  }
}

void Refuse(std::FILE* diagnostics, const std::string& line) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s\n", line.c_str());
    std::fflush(diagnostics);
  }
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    // The first name gets only its opening quote, later ones a comma too: A and B give "A", "B".
    list += list.empty() ? "\"" : ", \"";
    list += name + "\"";
  }
  return list;
}

// The flag tells this fallback from silence that was asked for, which leaves it false.
OpenedBackend Silence() { return {OpenSilentBackend(), true}; }

// One overload per output.
struct Opener {
  std::FILE* diagnostics;
  // Held by reference, as the title is by view: both must outlive the visit, which is as long as
  // an Opener is used.
  const BackendMakers& makers;
  std::string_view title;
  double level;

  OpenedBackend operator()(const DeviceOutput& device_output) const {
    std::string reason;
    const std::string& name = device_output.name;
    if (!name.empty()) {
      // A name that is not there is a mistake to be told, not a reason to
      // play silently.
      std::vector<std::string> names;
      if (!makers.list_devices(&names, &reason)) {
        Refuse(diagnostics, "cannot find the playback device \"" + name +
                                "\" (" + reason + ")");
        return {};
      }
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        Refuse(diagnostics,
               "no playback device is named \"" + name + "\"; " +
                   (names.empty() ? std::string("SDL2 sees none")
                                  : "the devices are " + QuotedList(names)));
        return {};
      }
    }
    // A named device that is listed but fails to open still falls back to silence; only a missing
    // name or a failed listing gives null.
    if (auto device = makers.open_device(diagnostics, &reason, name, level)) {
      return {std::move(device)};
    }
    SaySilent(diagnostics, "no audio device", reason);
    return Silence();
  }
  OpenedBackend operator()(const SilentOutput&) const {
    return {OpenSilentBackend()};
  }
  OpenedBackend operator()(const FileOutput& file) const {
    std::string reason;
    // What the speaker did needs no sound library: no module to load.
    if (auto render =
            IsTimelineName(file.path)
                ? OpenTimelineBackend(file.path, title, &reason)
                : makers.open_file(file.path, diagnostics, &reason, level)) {
      return {std::move(render)};
    }
    if (diagnostics != nullptr) {
      std::fprintf(diagnostics, "zorvelin: cannot render to %s (%s)\n",
                   file.path.c_str(), reason.c_str());
      std::fflush(diagnostics);
    }
    return {};
  }
  OpenedBackend operator()(const SpeakerOutput& speaker) const {
    std::string reason;
    if (auto opened = OpenSpeakerBackend(speaker.path, &reason)) {
      return {std::move(opened)};
    }
    // The user asked for the speaker: silence in its place would hide why.
    Refuse(diagnostics, "cannot play on the PC speaker: " + reason);
    return {};
  }
  // The programs refuse it before they start; here too nothing plays.
  OpenedBackend operator()(const UnknownOutput& unknown) const {
    Refuse(diagnostics, AudioRefusal(unknown));
    return {};
  }
};

}  // namespace

AudioChoice ParseAudioChoice(const char* zorvelin_audio) {
  // Only a null pointer counts as unset. Matching below is case-sensitive, so "AUTO" ends as
  // UnknownOutput.
  if (zorvelin_audio == nullptr) {
    return DeviceOutput{};
  }
  const std::string_view value = zorvelin_audio;
  if (value == "auto") {
    return DeviceOutput{};
  }
  if (value == "none") {
    return SilentOutput{};
  }
  // The size test lets a bare "file:" fall through to UnknownOutput, while "file:a.wav" gives the
  // path "a.wav".
  if (value.starts_with(kFilePrefix) && value.size() > kFilePrefix.size()) {
    return FileOutput{std::string(value.substr(kFilePrefix.size()))};
  }
  if (value.starts_with(kDevicePrefix) && value.size() > kDevicePrefix.size()) {
    return DeviceOutput{std::string(value.substr(kDevicePrefix.size()))};
  }
  if (value == "speaker") {
    return SpeakerOutput{};
  }
  // No size test here: "speaker:" gives an empty path, the same as "speaker".
  if (value.starts_with(kSpeakerPrefix)) {
    return SpeakerOutput{std::string(value.substr(kSpeakerPrefix.size()))};
  }
  return UnknownOutput{std::string(value)};
}

namespace {

// Changes bytes one for one, so an offset found in the result also fits the original text.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = LowerAscii(c);
  }
  return lower;
}

// The result is a view into `text` and must not outlive it.
std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return {};
  }
  // `end` is the last character kept, hence the + 1: " sdl " has start 1 and end 3, so length 3.
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The value meant by `value`, or "" when none is near.
std::string NearestValue(std::string_view value) {
  const std::string_view trimmed = Trimmed(value);
  const std::string lower = Lower(trimmed);
  for (std::string_view taken : {"auto", "none", "speaker"}) {
    if (lower == taken) {
      return std::string(taken);
    }
  }
  // Must come before the extension test: "FILE:a.wav" would otherwise be suggested as
  // "file:FILE:a.wav".
  for (std::string_view prefix : {kFilePrefix, kDevicePrefix, kSpeakerPrefix}) {
    if (lower.starts_with(prefix) && lower.size() > prefix.size()) {
      // The path or name keeps its case: only the word before it is off.
      return std::string(prefix) + std::string(trimmed.substr(prefix.size()));
    }
  }
  for (std::string_view device : {"sdl", "sdl2", "default", "device"}) {
    if (lower == device) {
      return "auto";
    }
  }
  for (std::string_view silent : {"silent", "silence", "off", "null", "0"}) {
    if (lower == silent) {
      return "none";
    }
  }
  // Compared in lower case but returned as typed: "Tune.WAV" gives "file:Tune.WAV". A bare ".wav"
  // has no name before it and gets no suggestion.
  for (std::string_view extension : {".wav", ".flac", ".ogg"}) {
    if (lower.ends_with(extension) && lower.size() > extension.size()) {
      return std::string(kFilePrefix) + std::string(trimmed);
    }
  }
  return "";
}

}  // namespace

std::string AudioRefusal(const UnknownOutput& unknown) {
  std::string line = "ZORVELIN_AUDIO is \"" + unknown.value +
                     "\", which is not one of auto, none, device:NAME, "
                     "file:PATH or speaker";
  // A bare prefix is answered here because NearestValue finds nothing for it.
  if (unknown.value == kFilePrefix) {
    return line + "; file: needs a path, such as file:tune.wav";
  }
  if (unknown.value == kDevicePrefix) {
    return line +
           "; device: needs a name, as zorvelin --list-devices prints them";
  }
  const std::string nearest = NearestValue(unknown.value);
  if (!nearest.empty()) {
    line += "; did you mean " + nearest + "?";
  }
  return line;
}

std::optional<double> LevelFromVolume(const char* zorvelin_volume) {
  if (zorvelin_volume == nullptr) {
    return 1.0;
  }
  const std::string_view text = zorvelin_volume;
  // Three digits at most keep the sum below 1000, so it cannot overflow. Signs and blanks are
  // refused, leading zeros are not: "007" is 7.
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int percent = 0;
  for (char c : text) {
    // "75" goes 7, then 7 * 10 + 5 = 75, and returns 0.75.
    percent = percent * 10 + (c - '0');
  }
  if (percent > 100) {
    return std::nullopt;
  }
  // 100 gives exactly 1, so that the full level renders as it always has.
  return percent / 100.0;
}

// Null is shown as empty quotes, since a std::string cannot be built from a null pointer.
std::string VolumeRefusal(const char* zorvelin_volume) {
  return "ZORVELIN_VOLUME takes a whole number from 0 to 100 (percent of the "
         "full level); it is \"" +
         std::string(zorvelin_volume == nullptr ? "" : zorvelin_volume) + "\"";
}

OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title, double level) {
  // An alternative without an overload in Opener does not compile here. The level reaches only the
  // device and the sound-file render, the title only the timeline render.
  return std::visit(Opener{diagnostics, makers, title, level}, choice);
}

}  // namespace zorvelin
