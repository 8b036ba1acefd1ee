/*
 * Matches a setting's text against a table of outputs, then calls the matched row's opener to get
 * a backend. ParseAudioChoice yields a row pointer and the argument after the prefix;
 * OpenChosenBackend packs that argument with the caller's makers, title and speaker settings and
 * hands it to the row. An opener returns a backend, or reports one line and returns either nothing
 * or the silent clock. Renders take a second lookup, by file extension, in the format table. The
 * functions that word refusals only build text and leave the printing to their caller. Both tables
 * are constant, so row pointers stay valid for the whole run.
 */
#include "platform/audio/audio_choice.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/audio/render_target.h"
#include "platform/audio/setting_text.h"
#include "platform/audio/speaker_backend.h"
#include "platform/audio/timeline_backend.h"
#include "runtime/ascii.h"

namespace zorvelin {
namespace {

void SaySilent(std::FILE* diagnostics, const char* what,
               const std::string& detail) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s (%s); playing silently\n", what,
                 detail.c_str());
    std::fflush(diagnostics);
  }
}

// Only reports: the caller must still return the empty OpenedBackend itself. The flush puts the
// line out at once even when the stream is buffered.
void Refuse(std::FILE* diagnostics, const std::string& line) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s\n", line.c_str());
    std::fflush(diagnostics);
  }
}

// Two names A and B come out as "A", "B". No names give an empty string, which is why OpenDevice
// words that case separately.
std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += list.empty() ? "\"" : ", \"";
    list += name + "\"";
  }
  return list;
}

// The openers, one per output.

OpenedBackend OpenDevice(const OutputRequest& request) {
  std::string reason;
  const std::string name(request.argument);
  if (!name.empty()) {
    // A name that is not there is a mistake to be told, not a reason to
    // play silently.
    std::vector<std::string> names;
    // A failed listing is kept apart from an empty one: false reports the reason, while true with
    // no names goes on to the "SDL2 sees none" wording below.
    if (!request.makers.list_devices(&names, &reason)) {
      Refuse(request.diagnostics, "cannot find the playback device \"" + name +
                                      "\" (" + reason + ")");
      return {};
    }
    // The match is exact, case included.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      Refuse(request.diagnostics,
             "no playback device is named \"" + name + "\"; " +
                 (names.empty() ? std::string("SDL2 sees none")
                                : "the devices are " + QuotedList(names)));
      return {};
    }
  }
  // Reached with an empty name for "auto", or with a name just found in the list. A listed device
  // that still fails to open ends in silence; only an unlisted name or a failed listing is
  // refused.
  if (auto device = request.makers.open_device(request.diagnostics, &reason,
                                               name, request.speaker)) {
    return {std::move(device)};
  }
  SaySilent(request.diagnostics, "no audio device", reason);
  // The true sets silent_instead, which tells this fallback from the silence that "none" asks for.
  return {OpenSilentBackend(), true};
}

OpenedBackend OpenSilent(const OutputRequest&) { return {OpenSilentBackend()}; }

// Returns a pointer into the constant table, so the loop must go by reference; a copied row would
// be gone on return. Null means that no row has the path's extension.
const RenderFormatRow* FormatOf(std::string_view path) {
  const std::string extension = RenderExtension(std::string(path));
  for (const RenderFormatRow& format : RenderFormats()) {
    if (extension == format.extension) {
      return &format;
    }
  }
  return nullptr;
}

OpenedBackend OpenRender(const OutputRequest& request) {
  std::string reason;
  const RenderFormatRow* format = FormatOf(request.argument);
  // A name of no format is the sound file's to refuse (or, for /dev/null,
  // to render for the time alone).
  std::unique_ptr<SoundBackend> render =
      format != nullptr ? format->open(request, &reason)
                        : request.makers.open_file(
                              std::string(request.argument),
                              request.diagnostics, &reason, request.speaker);
  if (render != nullptr) {
    return {std::move(render)};
  }
  if (request.diagnostics != nullptr) {
    // The argument is a string_view, which need not end in a NUL, so its length goes along as the
    // precision, and that has to be an int.
    std::fprintf(request.diagnostics, "zorvelin: cannot render to %.*s (%s)\n",
                 static_cast<int>(request.argument.size()),
                 request.argument.data(), reason.c_str());
    std::fflush(request.diagnostics);
  }
  return {};
}

// Serves both speaker rows: "speaker" and a bare "speaker:" arrive with an empty argument,
// "speaker:/tmp/x" with "/tmp/x".
OpenedBackend OpenSpeaker(const OutputRequest& request) {
  std::string reason;
  if (auto opened =
          OpenSpeakerBackend(std::string(request.argument), &reason)) {
    return {std::move(opened)};
  }
  // The user asked for the speaker: silence in its place would hide why.
  Refuse(request.diagnostics, "cannot play on the PC speaker: " + reason);
  return {};
}

// Has the same signature as OpenTimeline so that a format row can hold either. A null result goes
// back to OpenRender, which prints the reason.
std::unique_ptr<SoundBackend> OpenSoundFile(const OutputRequest& request,
                                            std::string* reason) {
  return request.makers.open_file(std::string(request.argument),
                                  request.diagnostics, reason, request.speaker);
}

// What the speaker did needs no sound library: no module to load.
std::unique_ptr<SoundBackend> OpenTimeline(const OutputRequest& request,
                                           std::string* reason) {
  return OpenTimelineBackend(std::string(request.argument), request.title,
                             request.speaker, reason);
}

// These values are not accepted, only answered with a hint. The left column must be in lower case,
// because NearestValue lowers the input before comparing; the right one is pasted into the message
// and never parsed, so it may hold words such as "auto or device:NAME".
constexpr NearValue kNearAuto[] = {
    {"sdl", "auto"},
    {"sdl2", "auto"},
    {"default", "auto"},
    {"device", "auto"},
    // SDL2's drivers: it picks one itself, and device:NAME picks a sink.
    {"pulse", "auto or device:NAME"},
    {"pulseaudio", "auto or device:NAME"},
    {"pipewire", "auto or device:NAME"},
    {"alsa", "auto or device:NAME"},
};
constexpr NearValue kNearNone[] = {
    {"silent", "none"}, {"silence", "none"}, {"off", "none"},
    {"null", "none"},   {"0", "none"},
};
// "speakers" neither equals "speaker" nor starts with "speaker:", so it gets as far as this list.
constexpr NearValue kNearSpeaker[] = {
    {"speakers", "speaker"},
    {"pcspkr", "speaker"},
    {"beeper", "speaker"},
    {"pc-speaker", "speaker"},
};

// The table of outputs: a new output is one row here and its opener.
constexpr AudioOutputRow kOutputs[] = {
    {.name = "auto",
     .shown = "auto",
     .help = "auto or unset (the audio device)",
     .open = OpenDevice,
     .near = kNearAuto},
    {.name = "none",
     .shown = "none",
     .help = "none (silent, in real time)",
     .open = OpenSilent,
     .near = kNearNone},
    {.name = "device:",
     .shown = "device:NAME",
     .help = "device:NAME (the playback device NAME)",
     .open = OpenDevice},
    {.name = "file:",
     .shown = "file:PATH",
     .help = "file:PATH (render to a .wav, .flac or .ogg file, or what was "
             "played to a .mid, .svg, .json, .grub or a playing .html page)",
     .open = OpenRender,
     .renders = true,
     .on_song_file = "cannot render to %s (it is the song file)"},
    {.name = "speaker",
     .shown = "speaker",
     .help = "speaker (the PC speaker; speaker:PATH for its device, a file or "
             "FIFO)",
     .open = OpenSpeaker,
     .near = kNearSpeaker},
    // The plain speaker's words say it.
    {.name = "speaker:",
     .open = OpenSpeaker,
     .on_song_file = "cannot play on the PC speaker: %s is the song file; "
                     "name the speaker's event device, another file or a "
                     "FIFO"},
};

// The table of render formats: a new format is one row here and its
// opener.
constexpr RenderFormatRow kFormats[] = {
    {.extension = "wav", .sound = true, .open = OpenSoundFile},
    {.extension = "flac", .sound = true, .open = OpenSoundFile},
    {.extension = "ogg", .sound = true, .open = OpenSoundFile},
    {.extension = "mid", .sound = false, .open = OpenTimeline},
    {.extension = "svg", .sound = false, .open = OpenTimeline},
    {.extension = "json", .sound = false, .open = OpenTimeline},
    {.extension = "grub", .sound = false, .open = OpenTimeline},
    {.extension = "html", .sound = false, .open = OpenTimeline},
};

// The final colon is the sole mark of a row that takes an argument; parsing and hints both depend
// on it.
bool IsPrefix(const AudioOutputRow& row) { return row.name.ends_with(':'); }

// The value meant by `value`, or "" when none is near.
std::string NearestValue(std::string_view value) {
  const std::string_view trimmed = Trimmed(value);
  const std::string lower = Lower(trimmed);
  // Catches a plain name in another case or with blanks around it: " AUTO " gives "auto".
  for (const AudioOutputRow& row : kOutputs) {
    if (!IsPrefix(row) && lower == row.name) {
      return std::string(row.name);
    }
  }
  for (const AudioOutputRow& row : kOutputs) {
    // "FILE:Tune.WAV" gives "file:Tune.WAV". The length test leaves out a bare prefix, since
    // "FILE:" would otherwise be answered with "file:", itself a refused value.
    if (IsPrefix(row) && lower.starts_with(row.name) &&
        lower.size() > row.name.size()) {
      // The path or name keeps its case: only the word before it is off.
      return std::string(row.name) +
             std::string(trimmed.substr(row.name.size()));
    }
  }
  for (const AudioOutputRow& row : kOutputs) {
    for (const NearValue& near : row.near) {
      if (lower == near.typed) {
        return std::string(near.meant);
      }
    }
  }
  // A file name without "file:" before it.
  for (const RenderFormatRow& format : kFormats) {
    // For "tune.wav" the size 8 exceeds 3 + 1 and the character at 8 - 3 - 1 = 4 is the dot. A
    // bare ".wav" has size 4 and gets no hint, nor does a name with the extension of a format that
    // is not sound.
    const std::string_view name(lower);
    if (format.sound && name.size() > format.extension.size() + 1 &&
        name.ends_with(format.extension) &&
        name[name.size() - format.extension.size() - 1] == '.') {
      return "file:" + std::string(trimmed);
    }
  }
  return "";
}

}  // namespace

std::span<const AudioOutputRow> AudioOutputs() { return kOutputs; }
// FormatOf stands above the table and reaches it through this function, which the header declares.
std::span<const RenderFormatRow> RenderFormats() { return kFormats; }

AudioChoice ParseAudioChoice(const char* zorvelin_audio) {
  // Unset, or set to nothing as shells and most programs take it: auto.
  if (zorvelin_audio == nullptr || *zorvelin_audio == '\0') {
    // Relies on "auto" being the first row: putting another row before it would change the default
    // output.
    return {&kOutputs[0], ""};
  }
  const std::string_view value = zorvelin_audio;
  for (const AudioOutputRow& row : kOutputs) {
    // Plain names must match whole and prefixes only at the start, so "speaker:x" cannot be taken
    // by the "speaker" row, whatever the order of the rows. Case counts here.
    if (IsPrefix(row) ? value.starts_with(row.name) : value == row.name) {
      const std::string_view argument = value.substr(row.name.size());
      // "file:" and "device:" need what follows; "speaker:" finds the
      // speaker without it.
      if (IsPrefix(row) && argument.empty() && !row.shown.empty()) {
        // Leaves the loop so that the whole value, such as "file:", is returned without a row, the
        // form AudioRefusal tests for. An empty `shown` is what lets a bare "speaker:" through, so
        // giving that row a text would make it refused.
        break;
      }
      return {&row, std::string(argument)};
    }
  }
  return {nullptr, std::string(value)};
}

// Expects a choice without a row, whose argument still holds the whole value typed.
std::string AudioRefusal(const AudioChoice& unknown) {
  std::vector<std::string_view> taken;
  for (const AudioOutputRow& row : kOutputs) {
    if (!row.shown.empty()) {
      taken.push_back(row.shown);
    }
  }
  std::string line =
      "ZORVELIN_AUDIO is \"" + unknown.argument + "\", which is not one of ";
  // Joins with commas and a last "or": auto, none, device:NAME, file:PATH or speaker.
  for (size_t i = 0; i < taken.size(); ++i) {
    line += std::string(i == 0                  ? ""
                        : i + 1 == taken.size() ? " or "
                                                : ", ") +
            std::string(taken[i]);
  }
  if (unknown.argument == "file:") {
    return line + "; file: needs a path, such as file:tune.wav";
  }
  if (unknown.argument == "device:") {
    return line +
           "; device: needs a name, as zorvelin --list-devices prints them";
  }
  // Bare "file:" and "device:" have returned above; NearestValue would find nothing for them.
  const std::string nearest = NearestValue(unknown.argument);
  if (!nearest.empty()) {
    line += "; did you mean " + nearest + "?";
  }
  return line;
}

std::optional<double> LevelFromVolume(const char* zorvelin_volume) {
  // Unset, or set to nothing: the full level.
  if (zorvelin_volume == nullptr || *zorvelin_volume == '\0') {
    return 1.0;
  }
  const std::string_view text = zorvelin_volume;
  // Three digits at most keep the sum below within 999, so it cannot overflow. Signs, blanks and
  // points are refused, and so is "0100", while "007" passes as 7 percent.
  if (text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  int percent = 0;
  for (char c : text) {
    percent = percent * 10 + (c - '0');
  }
  if (percent > 100) {
    return std::nullopt;
  }
  // 100 gives exactly 1, so that the full level renders as it always has.
  return percent / 100.0;
}

std::string VolumeRefusal(const char* zorvelin_volume) {
  return "ZORVELIN_VOLUME takes a whole number from 0 to 100 (percent of the "
         "full level); it is \"" +
         std::string(zorvelin_volume == nullptr ? "" : zorvelin_volume) + "\"";
}

// Does not compare any paths: it words the line for whatever argument the choice holds, and the
// caller decides whether that is the song file.
std::optional<std::string> SongFileRefusal(const AudioChoice& choice) {
  if (choice.output == nullptr || choice.output->on_song_file.empty()) {
    return std::nullopt;
  }
  std::string line(choice.output->on_song_file);
  // Every non-empty `on_song_file` must contain "%s": without it find returns npos and replace
  // throws. The argument goes in as plain text, so a percent sign in a path stays as it is.
  line.replace(line.find("%s"), 2, choice.argument);
  return line;
}

OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title,
                                const SpeakerSettings& speaker) {
  if (choice.output == nullptr) {
    // The programs refuse it before they start; here too nothing plays.
    Refuse(diagnostics, AudioRefusal(choice));
    return {};
  }
  // The request only borrows: its views and references point at the caller's choice, makers, title
  // and speaker settings, and the request itself ends with this call. An opener that needs any of
  // them later must copy it.
  return choice.output->open(
      OutputRequest{choice.argument, diagnostics, makers, title, speaker});
}

}  // namespace zorvelin
