// zorvelin-import: a MIDI file or a boot tune made into a song file for
// zorvelin (or a music string for zorvelin-tune), on standard output or in
// a file put in place only once complete.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_options.h"
#include "import/midi_reader.h"
#include "import/song_import.h"
#include "platform/audio/render_target.h"

namespace {

// The defaults promised here are set elsewhere: the time mode in Run, the voice by a
// default-constructed VoiceRule. A change to either must be made in both places.
constexpr std::string_view kHelp =
    "Usage: zorvelin-import [OPTIONS] SONG.mid\n"
    "       zorvelin-import [OPTIONS] --boot \"TEMPO PITCH DURATION ...\"\n"
    "       zorvelin-import [OPTIONS] --boot FILE\n"
    "Makes a MIDI file or a boot tune into a song file for zorvelin, written\n"
    "on standard output (CR LF lines, each a label, a TAB and one value).\n"
    "\n"
    "  -o FILE           write FILE instead, put in place once complete\n"
    "  --voice RULE      the one voice kept: highest (the default: the top\n"
    "                    note), lowest, newest (the last started wins),\n"
    "                    track:N or channel:N (from 1); the percussion\n"
    "                    channel 10 is left out unless named\n"
    "  --time score      the written note values (the default for MIDI)\n"
    "  --time real       the file's seconds (the default for boot tunes)\n"
    "  --tune            a music string for zorvelin-tune instead, with its\n"
    "                    tempo, dots, legato and staccato\n"
    "  --boot TUNE       a boot tune: TEMPO, then pairs of pitch in Hz (0 a\n"
    "                    rest) and duration in beats of 60/TEMPO s; or a\n"
    "                    file holding such a line or a GRUB_INIT_TUNE= line\n"
    "  -h, --help        this text;  -V, --version  the version\n"
    "\n"
    "Standard error gets the notes the voice rule left out and the largest\n"
    "difference from the file's own times. A broken file gets one line\n"
    "naming the fault and its byte offset; nothing is written and the exit\n"
    "status is 1. The manual: man zorvelin-import.\n";

// What the command line asked for. An unset time lets Run choose by the kind of source, an empty
// output means standard output, and boot holds either a tune's own text or a file name, which Run
// tells apart.
struct Options {
  zorvelin::VoiceRule voice;
  std::optional<zorvelin::TimeMode> time;
  bool tune = false;
  std::string output;
  std::string input;
  std::optional<std::string> boot;
};

// Only writes the line; it does not end the program, so each caller returns its own failure value
// afterwards.
void Fail(const std::string& line) {
  std::fprintf(stderr, "zorvelin-import: %s\n", line.c_str());
}

// Null after the line that says why.
std::optional<Options> ReadOptions(const std::vector<std::string>& args) {
  // A repeated option overwrites the earlier one: "--time score --time real" ends as real. A
  // second song name is refused instead.
  Options options;
  bool have_input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the current one and moves the loop's index past it, so the loop
    // does not read it again as an option or a song. The value is taken as it stands, even when it
    // begins with a dash. At the end of the list it reports what was expected and returns null.
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        Fail(arg + " needs " + what);
        return std::nullopt;
      }
      return args[++i];
    };
    if (arg == "--voice") {
      const auto text = value(
          "a rule (highest, lowest, newest, track:N, "
          "channel:N)");
      if (!text) return std::nullopt;
      const auto rule = zorvelin::ParseVoiceRule(*text);
      if (!rule) {
        Fail(
            "--voice takes highest, lowest, newest, track:N (1 to 65535) or "
            "channel:N (1 to 16), not \"" +
            *text + "\"");
        return std::nullopt;
      }
      options.voice = *rule;
    } else if (arg == "--time") {
      const auto text = value("score or real");
      if (!text) return std::nullopt;
      if (*text == "score") {
        options.time = zorvelin::TimeMode::kScore;
      } else if (*text == "real") {
        options.time = zorvelin::TimeMode::kReal;
      } else {
        Fail("--time takes score or real, not \"" + *text + "\"");
        return std::nullopt;
      }
    } else if (arg == "--tune") {
      options.tune = true;
    } else if (arg == "-o" || arg == "--output") {
      const auto text = value("a file name");
      if (!text) return std::nullopt;
      options.output = *text;
    } else if (arg == "--boot") {
      const auto text = value("a tune or a file holding one");
      if (!text) return std::nullopt;
      options.boot = *text;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // The size test in this branch leaves a lone "-" out, so that is taken as a song's file
      // name.
      Fail("unknown option " + arg + " (see zorvelin-import --help)");
      return std::nullopt;
    } else if (have_input) {
      Fail("one song at a time: \"" + options.input + "\" and \"" + arg + "\"");
      return std::nullopt;
    } else {
      options.input = arg;
      // A flag of its own, because an empty argument also counts as a song given and would leave
      // the input string looking unset.
      have_input = true;
    }
  }
  // The two are equal in just the two wrong cases: both true when a song and --boot were given,
  // both false when neither was. have_input alone then tells which message fits.
  if (have_input == options.boot.has_value()) {
    Fail(have_input ? "a MIDI file or --boot, not both"
                    : "no MIDI file or --boot tune given (see --help)");
    return std::nullopt;
  }
  return options;
}

// The whole file, or null after the line that says why.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Fail("cannot read " + path + " (" + std::strerror(errno) + ")");
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, got);
  }
  // fread returns 0 at the end of the file and on an error alike, so the stream's flag decides.
  // Both it and errno are saved before fclose, which releases the stream and may change errno.
  const bool failed = std::ferror(file) != 0;
  const int err = errno;
  std::fclose(file);
  if (failed) {
    Fail("cannot read " + path + " (" + std::strerror(err) + ")");
    return std::nullopt;
  }
  return bytes;
}

// Compares device and inode rather than names, so "a.mid", "./a.mid" and a link to it all match.
// When either path cannot be looked up the answer is false, as for an output file that does not
// exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Returns the exit status. The steps run in a fixed order: load the source, refuse an output that
// is the input, convert everything in memory, and only then write. A fault in the song is
// therefore reported before any output is opened.
int Run(const Options& options) {
  std::string source;
  std::string name;
  if (options.boot) {
    struct stat status {};
    // An existing path takes precedence over tune text: "120 440 1" is read as a tune unless
    // something of that name exists in the working folder. The name chosen here only labels the
    // messages below.
    if (::stat(options.boot->c_str(), &status) == 0) {
      const auto bytes = ReadWhole(*options.boot);
      if (!bytes) return 1;
      source = *bytes;
      name = *options.boot;
    } else {
      source = *options.boot;
      name = "the boot tune";
    }
  } else {
    const auto bytes = ReadWhole(options.input);
    if (!bytes) return 1;
    source = *bytes;
    name = options.input;
  }
  if (!options.output.empty()) {
    const std::string& from = options.boot ? *options.boot : options.input;
    // When --boot holds the tune itself there is no such path, the lookup fails and any output
    // name passes.
    if (SameFile(from, options.output)) {
      Fail("will not write over the song it reads (" + options.output + ")");
      return 1;
    }
  }

  // Declared outside the try block because the text and the report are used after it.
  zorvelin::Imported imported;
  try {
    const zorvelin::MidiSong song =
        options.boot ? zorvelin::ReadBootTune(source)
                     : zorvelin::ReadMidi(std::span(
                           reinterpret_cast<const uint8_t*>(source.data()),
                           source.size()));
    // An explicit --time wins for either source; without it a boot tune keeps its real seconds and
    // a MIDI file its written note values.
    const zorvelin::TimeMode mode = options.time.value_or(
        options.boot ? zorvelin::TimeMode::kReal : zorvelin::TimeMode::kScore);
    const zorvelin::Voice voice = zorvelin::PickVoice(song, options.voice);
    // A slot with a negative key is no note. This also holds for an empty list of slots, so a song
    // without notes and a rule that leaves none both stop here; the two counts in the message help
    // to tell them apart.
    if (std::none_of(
            voice.slots.begin(), voice.slots.end(),
            [](const zorvelin::Slot& slot) { return slot.key >= 0; })) {
      Fail(name + ": no note to import (" + std::to_string(song.notes.size()) +
           " in the file, " + std::to_string(voice.dropped) +
           " left out by the voice rule)");
      return 1;
    }
    imported = options.tune ? zorvelin::ImportTune(song, voice, mode)
                            : zorvelin::ImportSong(song, voice, mode);
    // The music string gets its closing line end here; the song file's text is written just as
    // ImportSong made it.
    if (options.tune) {
      imported.text += "\n";
    }
  } catch (const zorvelin::MidiFault& fault) {
    // Only faults in the source carry a byte offset and are handled here. Other standard
    // exceptions pass on to the handler around main.
    Fail(name + ": " + fault.what() + " (at byte " +
         std::to_string(fault.offset()) + ")");
    return 1;
  }

  if (options.output.empty()) {
    std::fwrite(imported.text.data(), 1, imported.text.size(), stdout);
    if (std::fflush(stdout) != 0) {
      Fail(std::string("cannot write the song (") + std::strerror(errno) + ")");
      return 1;
    }
  } else {
    std::string reason;
    std::unique_ptr<zorvelin::RenderTarget> target =
        zorvelin::RenderTarget::Open(options.output, true, &reason);
    if (target == nullptr) {
      Fail("cannot write " + options.output + " (" + reason + ")");
      return 1;
    }
    target->Write(imported.text.data(), imported.text.size());
    // The outcome is read from this string: empty means the file was completed, anything else is
    // the reason it was not.
    const std::string failure = target->Complete("");
    if (!failure.empty()) {
      Fail("cannot write " + options.output + " (" + failure + ")");
      return 1;
    }
  }
  // Written last, so a run that failed above shows its failure line without a report, and on
  // standard error, so it does not mix with a song sent to standard output.
  std::fputs(imported.report.c_str(), stderr);
  return 0;
}

}  // namespace

// The try block covers the whole body, so a standard exception such as a failed allocation ends in
// one line and status 1 instead of terminating the process.
int main(int argc, char** argv) try {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help and version are recognised only as the sole argument. "--tune --help" gives kNone here
  // and is then refused by ReadOptions as an unknown option.
  const zorvelin::CommandOption option =
      zorvelin::ReadCommandOption(args, false);
  if (args.empty() || option == zorvelin::CommandOption::kHelp) {
    // On standard output, as the other two programs answer.
    return zorvelin::PrintAnswer(kHelp, stdout, stderr, "zorvelin-import");
  }
  if (option == zorvelin::CommandOption::kVersion) {
    return zorvelin::PrintAnswer(zorvelin::VersionText("zorvelin-import"),
                                 stdout, stderr, "zorvelin-import");
  }
  const std::optional<Options> options = ReadOptions(args);
  if (!options) {
    return 1;
  }
  return Run(*options);
} catch (const std::exception& error) {
  std::fprintf(stderr, "zorvelin-import: %s\n", error.what());
  return 1;
}
