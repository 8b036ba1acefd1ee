// ZORVELIN_AUDIO, read once into the output it chooses, and the backend
// that output opens. One table (audio_choice.cpp) names every output and
// every render format, with its help line, its opener and the values that
// mean it: a new output or format is one row there.
#ifndef ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
#define ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio/backends.h"
#include "sound/sound_backend.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

struct OpenedBackend {
  // Null when no render target can be made (reported already): playing in real
  // time instead would pass for a render that worked.
  std::unique_ptr<SoundBackend> backend;
  // The chosen output could not be opened (reported in one line) and the silent
  // clock plays in its place.
  bool silent_instead = false;
};

// What an output's opener is given.
struct OutputRequest {
  // The path or name after the output's prefix; empty for a plain name.
  std::string_view argument;
  // What goes wrong is reported here in one line (may be null).
  std::FILE* diagnostics;
  const BackendMakers& makers;
  // The song's name, for a render that has a title.
  std::string_view title;
  const SpeakerSettings& speaker;
};

// A value typed for the output and the value it is taken to mean.
struct NearValue {
  std::string_view typed;  // in lower case
  std::string_view meant;
};

struct AudioOutputRow {
  // "auto", or a prefix ending in ':' ("file:") that takes what follows it.
  std::string_view name;
  // How the refusal and the help name it ("file:PATH"); empty: left out of
  // the list of values taken (another form of an output listed).
  std::string_view shown = {};
  // Its words in zorvelin --help (empty: another row's words say it).
  std::string_view help = {};
  OpenedBackend (*open)(const OutputRequest& request);
  // A render in simulated time, put in place when the run is complete; a
  // signal waits while it is made.
  bool renders = false;
  // What its argument may not be: when it names the song file, this line
  // (with %s for the argument) refuses the run; empty: anything.
  std::string_view on_song_file = {};
  // Other values that mean this output.
  std::span<const NearValue> near = {};
};

// A render's file format, by the target's extension.
struct RenderFormatRow {
  std::string_view extension;  // lower case, without the dot
  // The sound itself (through the speaker model), rather than what the
  // speaker did.
  bool sound;
  std::unique_ptr<SoundBackend> (*open)(const OutputRequest& request,
                                        std::string* reason);
};

std::span<const AudioOutputRow> AudioOutputs();
std::span<const RenderFormatRow> RenderFormats();

// The output a value of ZORVELIN_AUDIO chose: its row, and the path or
// name after the row's prefix. An unknown value ("file:" and "device:"
// without a path or name too) has no row and keeps the whole value: the
// programs refuse it before the tune starts, and nothing plays.
struct AudioChoice {
  const AudioOutputRow* output;
  std::string argument;
};

// `zorvelin_audio` is the value of ZORVELIN_AUDIO, null when it is unset;
// an empty value is unset too.
AudioChoice ParseAudioChoice(const char* zorvelin_audio);

// The one line, without "zorvelin: " and line end, that refuses an unknown
// value: the values taken, and the one meant when it is near one of them
// (another case, blanks around it, "sdl" for auto, a file name without
// "file:"), or what "file:" and "device:" need.
std::string AudioRefusal(const AudioChoice& unknown);

// The speaker's level that ZORVELIN_VOLUME (null or empty when unset) asks
// for: a whole number of percent 0 to 100, 100 (exactly 1, the full level)
// when unset; nothing for any other value.
std::optional<double> LevelFromVolume(const char* zorvelin_volume);
// The one line, without "zorvelin: " and line end, that refuses such a
// value.
std::string VolumeRefusal(const char* zorvelin_volume);

// Whether the choice renders to a file: its backend is put in place at the
// end, which a signal must wait for.
inline bool RendersToFile(const AudioChoice& choice) {
  return choice.output != nullptr && choice.output->renders;
}

// The line (without "zorvelin: " and line end) that refuses the choice
// when its argument names the song file; nothing when its output may take
// any argument.
std::optional<std::string> SongFileRefusal(const AudioChoice& choice);

// Opens the chosen output, the device and the sound-file render through
// `makers`, with the speaker as `speaker` sets it; a render of what the
// speaker did is titled `title` (the song's name). What goes wrong is
// reported in one line on `diagnostics` (may be null). A device name that
// SDL2 does not list is refused like a render target that cannot be had,
// with the names it lists.
OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title,
                                const SpeakerSettings& speaker);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_AUDIO_CHOICE_H_
