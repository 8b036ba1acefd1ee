// The hints on arbitrary song file bytes: a whole run of the program with the
// hints collected (the reader's lines, the walk's values and pairs, the
// command that was playing, the error), then the hint lines made from them.
// Every hint line is printable ASCII and at most two are shown; a value hint
// comes only from a failed run, says what the run's error says and names a
// value by a line the file has and a text the file holds; a hint about line
// feeds or TABs names a line that exists and a file that has them.
//
// The first byte chooses the set-up (bit 0: NO87, so software arithmetic;
// bit 1: standard output is the console; bits 2 and 3: the name typed, the
// song's or one that is missing or refused; bits 4 and 5: where the shell
// left the cursor, up to the last row, where the screen must scroll before
// the first line); the rest is the file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/fake_file_system.h"
#include "hints/hint_output.h"
#include "hints/hints.h"
#include "platform/files/posix_file_system.h"
#include "program/program.h"
#include "program/sound_opener.h"
#include "runtime/error.h"
#include "runtime/screen.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

// The hint collector's interface, in one place: how a run is given one and
// what is read back from it.
struct CollectedHints {
  Hints hints;
  void GiveTo(ProgramPorts& ports) { ports.observer = &hints; }
  uint16_t name_refusal() const { return hints.name_refusal(); }
  std::vector<std::string> SongHints() const { return hints.SongHints("FILE"); }
  std::vector<std::string> Lines(const std::vector<std::string>& arguments,
                                 PosixFileSystem& files) const {
    return HintLines(hints, arguments, files);
  }
};

class CollectingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

// The ports of the simulated sound as the run's backend.
class SimulatedBackend final : public SoundBackend {
 public:
  SimulatedBackend() : ports_(20000, 64) {}
  SpeakerPort& speaker() override { return ports_.speaker; }
  TimerPort& timer() override { return ports_.timer; }

 private:
  SimulatedPorts ports_;
};

class SimulatedOpener final : public SoundOpener {
 public:
  std::shared_ptr<SoundBackend> OpenSound() override {
    return std::make_shared<SimulatedBackend>();
  }
};

// The host side of the hint lines: an empty folder of its own, so that no
// typed name reaches a host file; it goes when the fuzzer ends.
class HostSide {
 public:
  HostSide() {
    char folder[] = "/tmp/zorvelin-hints-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      Fail("no temporary folder");
    }
    folder_ = folder;
    PosixFileSystemOptions options;
    options.working_directory = folder_;
    files_.emplace(options);
  }
  ~HostSide() {
    files_.reset();
    ::rmdir(folder_.c_str());
  }
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;
  PosixFileSystem& files() { return *files_; }

 private:
  std::string folder_;
  std::optional<PosixFileSystem> files_;
};

PosixFileSystem& HostFiles() {
  static HostSide host;
  return host.files();
}

struct NameChoice {
  const char* typed;
  uint16_t refusal;  // the refusal the hints must record
};
constexpr NameChoice kNames[] = {
    {"song.txt", 0},
    {"missing.txt", error::kFileNotFound},
    {"a.b.c", error::kBadFileName},
    {"SONG.TXT", 0},
};

// Printable ASCII, and characters of two to four bytes of well-formed
// UTF-8 (a hint shows the texts it quotes as UTF-8 where they are).
bool IsPrintable(std::string_view line) {
  if (line.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead >= 0x20 && lead <= 0x7E) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || i + length > line.size()) {
      return false;
    }
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(line[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The song error whose report ended the run, 0 when none did.
uint16_t ReportedError(uint16_t ending_error) {
  for (uint16_t code :
       {error::kIllegalFunctionCall, error::kOutOfMemory, error::kOverflow,
        error::kTypeMismatch, error::kOutOfStringSpace}) {
    if (ending_error == code) {
      return code;
    }
  }
  return 0;
}

// Undoes the quoting of a hint's text: the bytes it shows.
std::string Unquoted(std::string_view quoted) {
  std::string bytes;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      bytes += quoted[i];
      continue;
    }
    const char next = quoted[++i];
    if (next == 'n') {
      bytes += '\n';
    } else if (next == 'r') {
      bytes += '\r';
    } else if (next == 't') {
      bytes += '\t';
    } else if (next == 'x' && i + 2 < quoted.size()) {
      bytes += static_cast<char>(std::strtol(
          std::string(quoted.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      bytes += next;
    }
  }
  return bytes;
}

// The number after `word` in `hint`.
std::optional<unsigned long> NumberAfter(std::string_view hint,
                                         std::string_view word) {
  const std::size_t at = hint.find(word);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return std::strtoul(std::string(hint.substr(at + word.size())).c_str(),
                      nullptr, 10);
}

void CheckValueHint(const std::string& hint, uint16_t error_code,
                    std::string_view song, std::size_t lines) {
  if (error_code == 0) {
    Fail("a value hint after a run that reported no song error");
  }
  const unsigned long number = NumberAfter(hint, "value ").value_or(0);
  if (number == 0) {
    Fail("a value hint without the value's number");
  }
  const bool note = number % 2 == 1;
  std::string_view reason;
  switch (error_code) {
    case error::kIllegalFunctionCall:
      reason = note ? " is not a note" : " is not a length";
      break;
    case error::kOverflow:
      reason = " is too large a number";
      break;
    case error::kTypeMismatch:
      reason = " does not fit its % or & suffix";
      break;
    default:
      reason =
          note ? ", a note, raised the error" : ", a length, raised the error";
  }
  if (hint.find(reason) == std::string::npos) {
    Fail("a value hint that does not say what the run's error says");
  }
  const std::size_t source = hint.find(" (line ");
  if (source == std::string::npos) {
    return;  // a value the song does not have, shown by its number only
  }
  const unsigned long line = NumberAfter(hint, " (line ").value_or(0);
  if (line < 1 || line > lines) {
    Fail("a value hint naming a line the song does not have");
  }
  const std::size_t open = hint.find(", \"", source);
  const std::size_t close = hint.rfind('"');
  if (open == std::string::npos || close <= open + 2) {
    Fail("a value hint without its quoted text");
  }
  // The reader drops zero bytes; what it keeps of a value stands in the file.
  std::string kept(song);
  kept.erase(std::remove(kept.begin(), kept.end(), '\0'), kept.end());
  const std::string text =
      Unquoted(std::string_view(hint).substr(open + 3, close - open - 3));
  if (kept.find(text) == std::string::npos) {
    Fail("a value hint showing a text the song file does not hold");
  }
}

void CheckSongHints(const std::vector<std::string>& hints, uint16_t error_code,
                    std::string_view song) {
  // A line ends at a CR; the reader sees at most one line more than CRs.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(song.begin(), song.end(), '\r')) + 1;
  // At most one of each kind: line feeds, a title once converted, the string
  // space, a value, the lines without a TAB.
  if (hints.size() > 5) {
    Fail("more than five hints about a song");
  }
  int value_hints = 0;
  for (const std::string& hint : hints) {
    if (!IsPrintable(hint)) {
      Fail("a hint that is empty or not printable ASCII");
    }
    if (hint.starts_with("the song file has line ends without CR")) {
      if (song.find('\n') == std::string_view::npos ||
          !hint.ends_with(" FILE")) {
        Fail("a line-feed hint about a song without line feeds");
      }
    } else if (hint.starts_with("value ")) {
      ++value_hints;
      CheckValueHint(hint, error_code, song, lines);
    } else if (hint.starts_with("once converted, line ")) {
      if (song.find('\n') == std::string_view::npos) {
        Fail("a hint about converted lines in a song without line feeds");
      }
    } else if (hint.starts_with("the song is too long: ")) {
      if (error_code != error::kOutOfStringSpace) {
        Fail("a string-space hint for a run that did not fill it");
      }
    } else if (hint.starts_with("the song file is empty") ||
               hint.starts_with("the song file holds no pair")) {
      if (error_code != 0) {
        Fail("a hint that nothing played after a run that failed");
      }
    } else if (hint.starts_with("no line has a TAB")) {
      if (song.find('\r') == std::string_view::npos) {
        Fail("a hint about lines in a song of one line");
      }
    } else if (hint.starts_with("line ")) {
      const unsigned long line = NumberAfter(hint, "line ").value_or(0);
      if (line < 1 || line >= lines) {
        Fail("a TAB hint naming a line the song does not have");
      }
    } else {
      Fail("a hint of no known kind");
    }
  }
  if (value_hints > 1) {
    Fail("two value hints");
  }
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  if (size == 0) {
    return 0;
  }
  const uint8_t options = data[0];
  const std::string song(reinterpret_cast<const char*>(data) + 1, size - 1);
  const NameChoice& name = kNames[(options >> 2) & 3];

  testing::FakeFileSystem files;
  files.files["C:\\SONG.TXT"].bytes = song;
  constexpr CellPosition kStartCursors[] = {{1, 1}, {12, 1}, {25, 1}, {25, 40}};
  MemoryScreen screen(80, 25, kStartCursors[(options >> 4) & 3]);
  CollectingSink out;
  CollectedHints hints;
  SimulatedOpener sound;
  ProgramPorts ports;
  ports.arguments = {name.typed};
  if (options & 1) {
    ports.no87 = "";
  }
  ports.screen = &screen;
  ports.out = &out;
  ports.stdout_is_console = (options & 2) != 0;
  ports.files = &files;
  ports.sound = &sound;
  hints.GiveTo(ports);

  bool cut_short = false;
  uint16_t ending_error = 0;
  try {
    Program program(std::move(ports));
    program.Run();
    ending_error = program.EndingError();
  } catch (const BudgetSpent&) {
    cut_short =
        true;  // a long tune: what was collected is checked all the same
  }

  if (hints.name_refusal() != name.refusal) {
    Fail("the hints recorded another refusal of the song's name");
  }
  if (name.refusal == 0) {
    CheckSongHints(hints.SongHints(),
                   cut_short ? 0 : ReportedError(ending_error), song);
  }
  const std::vector<std::string> lines = hints.Lines({name.typed}, HostFiles());
  if (lines.size() > kMostHintLines) {
    Fail("more hint lines than are shown");
  }
  for (const std::string& line : lines) {
    if (!line.starts_with(kHintPrefix) || !line.ends_with('\n') ||
        !IsPrintable(std::string_view(line).substr(0, line.size() - 1))) {
      Fail("a hint line without its prefix, its line end or printable");
    }
  }
  return 0;
}
