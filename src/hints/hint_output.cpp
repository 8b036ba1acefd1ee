#include "hints/hint_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "files/file_names.h"
#include "hints/option_hint.h"
#include "hints/value_hint.h"
#include "numbers/number.h"
#include "platform/terminal/output_guard.h"
#include "program/command_tail.h"
#include "runtime/ascii.h"
#include "runtime/error.h"
#include "runtime/string_space.h"

namespace zorvelin {
namespace {

// A word as a shell takes it back: bare when it holds nothing the shell
// reads, else in single quotes.
std::string ShellWord(std::string_view word) {
  const bool bare =
      !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || std::strchr("._/-+,=:@%", c);
      });
  if (bare) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// A name as typed, quoted whole.
std::string Quoted(std::string_view name) {
  return Hints::Quoted(name, name.size());
}

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> components;
  while (true) {
    const std::size_t slash = path.find('/');
    components.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      return components;
    }
    path.remove_prefix(slash + 1);
  }
}

// The most bytes the full path of `name` holds while the program builds it
// (a path may hold at most 129); nothing when the name is refused for
// another reason or the working folder has no DOS form.
std::optional<std::size_t> LongestFullPath(const std::string& name,
                                           PosixFileSystem& files) {
  try {
    return zorvelin::LongestFullPath(AsBytes(name), files);
  } catch (const RaisedError&) {
    return std::nullopt;
  }
}

std::string Upper(std::string text) {
  for (char& c : text) {
    c = UpperAscii(c);
  }
  return text;
}

// The host file that the DOS name `name` opens, relative to the working
// folder when it lies in it; "" when it opens none.
std::string HostPathOf(const std::string& name, PosixFileSystem& files) {
  try {
    const FullPath full = MakeFullPath(AsBytes(name), files);
    const PosixFileSystem::Resolution resolution = files.Resolve(full.view());
    if (!resolution.status.ok() ||
        resolution.device != PosixFileSystem::Resolution::Device::kNone) {
      return "";
    }
    std::error_code error;
    const std::filesystem::path relative = std::filesystem::relative(
        resolution.host_path, std::filesystem::current_path(error), error);
    const std::string shown = relative.string();
    return error || shown.empty() || shown.starts_with("..")
               ? resolution.host_path
               : shown;
  } catch (const RaisedError&) {
    return "";
  }
}

// The lines of the host file `path` as the file table's line input takes
// them: a CR ends a line and takes one LF after it along; an LF does not,
// nor does a CR straight after LFs; a Ctrl-Z ends the data. 0 when it
// cannot be read. (The reader stops at its error, so it cannot tell how
// many lines a song too long for the string space has.)
std::size_t SongLines(const std::string& path) {
  if (path.empty()) {
    return 0;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return 0;
  }
  // Read a byte at a time with one byte of look-ahead, so that a song of
  // any size costs no more memory than a small one.
  bool ended = false;  // at the end of the file or at a Ctrl-Z
  const auto next = [file, &ended] {
    const int c = ended ? EOF : std::fgetc(file);
    ended = c == EOF || c == 0x1A;
    return ended ? EOF : c;
  };
  const auto take_if = [&](int wanted) {
    const int c = next();
    if (c != wanted && c != EOF) {
      std::ungetc(c, file);
    }
    return c == wanted;
  };
  std::size_t lines = 0;
  for (int c = next(); c != EOF;) {
    ++lines;
    for (; c != EOF; c = next()) {
      if (c == '\r') {
        take_if('\n');
        break;
      }
      if (c == '\n') {
        while (take_if('\n')) {
        }
        take_if('\r');
      }
    }
    c = next();
  }
  std::fclose(file);
  return lines;
}

bool SameFile(const struct stat& a, const std::string& host_path) {
  struct stat b {};
  return ::stat(host_path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether the DOS name `name` opens the host file `found`.
bool Opens(const std::string& name, const struct stat& found,
           PosixFileSystem& files) {
  try {
    const FullPath full = MakeFullPath(AsBytes(name), files);
    const PosixFileSystem::Resolution resolution = files.Resolve(full.view());
    return resolution.status.ok() &&
           resolution.device == PosixFileSystem::Resolution::Device::kNone &&
           SameFile(found, resolution.host_path);
  } catch (const RaisedError&) {
    return false;
  }
}

std::string NoDosName(const std::string& argument) {
  return "no DOS name opens " + Quoted(argument) +
         ": give it a name of up to eight letters or digits, a dot and "
         "three more, such as SONG.TXT";
}

}  // namespace

bool HintsWanted(const char* setting) {
  if (setting == nullptr) {
    return true;
  }
  // The words a user types to turn something off, in any case.
  std::string value(setting);
  for (char& c : value) {
    c = LowerAscii(c);
  }
  for (std::string_view off : {"0", "off", "no", "false"}) {
    if (value == off) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> NameHint(const std::string& argument,
                                    PosixFileSystem& files) {
  struct stat found {};
  if (argument.empty() || ::stat(argument.c_str(), &found) != 0 ||
      S_ISDIR(found.st_mode)) {
    return std::nullopt;
  }
  // The name to type: each host name along the path in its 8.3 form.
  std::string dos_name;
  bool first = true;
  const std::vector<std::string> components = Components(argument);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (!first) {
      dos_name += '/';
    }
    first = false;
    if (component.empty() || component == "." || component == "..") {
      dos_name += component;
      continue;
    }
    std::optional<std::string> short_name = ShortNameOf(component);
    if (!short_name) {
      if (i + 1 < components.size()) {
        // A hidden or dotted folder: the folder is what has no DOS name.
        return "no DOS name reaches the folder " + Quoted(component) + " of " +
               Quoted(argument) +
               ": a DOS name is up to eight letters or digits, a dot and "
               "three more; copy the song to a folder that has one, or "
               "rename the folder";
      }
      return NoDosName(argument);
    }
    dos_name += *short_name;
  }
  std::optional<std::size_t> longest = LongestFullPath(dos_name, files);
  if (longest && *longest > FullPath::kMaxLength) {
    return "the full DOS path of " + Quoted(argument) + " has " +
           std::to_string(*longest) + " bytes, more than the " +
           std::to_string(FullPath::kMaxLength) +
           " a DOS path may have: run zorvelin from a shorter working "
           "folder or give a shorter path";
  }
  if (!Opens(dos_name, found, files)) {
    return NoDosName(argument);
  }
  return Quoted(argument) + " has the DOS name " + dos_name +
         ": run zorvelin " + ShellWord(dos_name);
}

// The names a shell loop is to take: each of them, or, when that would make
// a long line, the glob of their folder and extension that gives them back
// (a * of the shell's).
std::string LoopWords(const std::vector<std::string>& names) {
  std::string words;
  for (const std::string& name : names) {
    if (!words.empty()) {
      words += ' ';
    }
    words += ShellWord(name);
  }
  constexpr std::size_t kLongestList = 160;
  if (words.size() <= kLongestList) {
    return words;
  }
  const auto folder_of = [](const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string()
                                      : name.substr(0, slash + 1);
  };
  const auto extension_of = [](const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    return dot == std::string::npos ||
                   (slash != std::string::npos && dot < slash)
               ? std::string()
               : name.substr(dot);
  };
  const std::string folder = folder_of(names[0]);
  const std::string extension = extension_of(names[0]);
  for (const std::string& name : names) {
    if (folder_of(name) != folder || extension_of(name) != extension) {
      return words;
    }
  }
  const std::string quoted_folder =
      folder.empty() ? ""
                     : ShellWord(folder.substr(0, folder.size() - 1)) + "/";
  return quoted_folder + "*" + (extension.empty() ? "" : ShellWord(extension));
}

std::optional<std::string> SeveralNamesHint(
    const std::vector<std::string>& arguments) {
  std::size_t files = 0;
  for (const std::string& argument : arguments) {
    struct stat found {};
    files += ::stat(argument.c_str(), &found) == 0 && S_ISREG(found.st_mode);
  }
  if (arguments.size() < 2 || files < 2) {
    return std::nullopt;
  }
  return "zorvelin plays one song a run, and it was given " +
         std::to_string(arguments.size()) +
         " names (a * in a name is the shell's, which gives each file): to "
         "play them all, run it once for each: for f in " +
         LoopWords(arguments) + "; do zorvelin \"$f\"; done";
}

// A name that no DOS path can reach from a working folder this deep.
std::optional<std::string> DeepFolderHint(const std::string& argument,
                                          PosixFileSystem& files) {
  std::optional<std::size_t> longest = LongestFullPath(argument, files);
  if (!longest || *longest <= FullPath::kMaxLength || argument.empty() ||
      argument.front() == '/') {
    return std::nullopt;
  }
  return "the working folder is too deep for DOS: the full DOS path of " +
         Quoted(argument) + " has " + std::to_string(*longest) +
         " bytes, more than the " + std::to_string(FullPath::kMaxLength) +
         " a DOS path may have; run zorvelin from a shorter working folder";
}

// Whether the start of a host file reads like a song: a value after a TAB
// on a line that ends in CR (a log or a README does not).
bool ReadsLikeASong(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  char start[4096];
  const std::size_t size = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  const std::string_view text(start, size);
  const std::size_t tab = text.find('\t');
  return tab != std::string_view::npos &&
         text.find('\r', tab) != std::string_view::npos;
}

// A folder given as the song: one of its song files to name instead.
std::string FolderHint(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && ShortNameOf(name) == Upper(name) &&
        ReadsLikeASong(entry.path().string())) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::string hint =
      Quoted(folder) + " is a folder: zorvelin plays a song file";
  if (!names.empty()) {
    std::string path = folder;
    if (path.back() != '/') {
      path += '/';
    }
    hint += ", such as zorvelin " + ShellWord(path + names.front());
  } else {
    hint +=
        ", and none of its files reads like one (lines of a label, a TAB and "
        "a value, ended by CR LF)";
  }
  return hint;
}

// Whether a value's text is a number from end to end: blanks, a sign,
// digits with a point, an exponent, a type suffix, or &H and &O forms.
bool WhollyANumber(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::strchr(" +-.EeDd%&!#HhOo", c);
  });
}

// The first joined value whose text is not wholly a number, and what the
// program read it as.
std::optional<std::string> NotANumberHint(const Hints& hints) {
  const auto& values = hints.values();
  const std::size_t joined = std::min(hints.joined_values(), values.size());
  std::unique_ptr<ExtendedEngine> engine = MakeSoftwareEngine();
  for (std::size_t i = 0; i < joined; ++i) {
    const std::string& text = values[i].text;
    if (text.empty()) {
      continue;
    }
    double read = 0;
    try {
      read = ParseNumberBytes(AsBytes(text), *engine);
    } catch (const RaisedError&) {
      continue;
    }
    const bool note = i % 2 == 0;
    const std::string start = "value " + std::to_string(i + 1) + " (line " +
                              std::to_string(values[i].line) + ", " +
                              Hints::Quoted(text) + ")";
    if (std::optional<std::string> misread = MisreadValue(text, read, note)) {
      return start + " was read as " + *misread;
    }
    // The error's own hint tells what was wrong with the value.
    if (WhollyANumber(text) || hints.error_value() == i + 1) {
      continue;
    }
    char number[32];
    std::snprintf(number, sizeof number, "%.7g", read);
    std::string hint =
        start + " is not wholly a number: it was read as " + number;
    if (note && (read == 0 || read == 99)) {
      hint += ", a rest";
    }
    return hint + "; a value holds only the number";
  }
  return std::nullopt;
}

// A word that starts with "-" and was taken as the song's name: the option
// meant, or the options there are.
std::optional<std::string> OptionHint(
    const std::vector<std::string>& arguments) {
  if (arguments.empty() || !arguments[0].starts_with('-')) {
    return std::nullopt;
  }
  const std::string& first = arguments[0];
  const std::string typed = JoinArguments(arguments);
  if (arguments.size() > 1) {
    if (std::find(std::begin(kSongOptions), std::end(kSongOptions), first) ==
        std::end(kSongOptions)) {
      return std::nullopt;
    }
    return "an option stands alone, so " + Quoted(typed) +
           " was taken as a song's name: run zorvelin " + first;
  }
  std::string hint =
      Quoted(first) + " is not an option, so it was taken as a song's name: ";
  if (std::optional<std::string_view> meant =
          ClosestOption(first, kSongOptions)) {
    return hint + "did you mean " + std::string(*meant) + "?";
  }
  return hint + "zorvelin takes " + OptionList(kSongOptions) +
         ", each alone; a song file named so is reached as ./" +
         ShellWord(first);
}

std::vector<std::string> HintLines(const Hints& hints,
                                   const std::vector<std::string>& arguments,
                                   PosixFileSystem& files) {
  const std::string argument = SongArgument(arguments);
  std::vector<std::string> texts;
  struct stat found {};
  const bool host_name =
      !argument.empty() && ::stat(argument.c_str(), &found) == 0;
  if (hints.name_refusal() != 0) {
    if (std::optional<std::string> option = OptionHint(arguments);
        option && !host_name) {
      texts.push_back(*option);
    } else if (std::optional<std::string> hint = SeveralNamesHint(arguments)) {
      texts.push_back(*hint);
    } else if (std::optional<std::string> name_hint =
                   NameHint(argument, files)) {
      texts.push_back(*name_hint);
    } else if (hints.name_refusal() == error::kBadFileName) {
      if (std::optional<std::string> deep = DeepFolderHint(argument, files)) {
        texts.push_back(*deep);
      }
    }
  } else if (hints.error_code() == error::kPathFileAccessError && host_name &&
             S_ISDIR(found.st_mode)) {
    texts.push_back(FolderHint(argument));
  } else {
    // The conversion command names the file the user typed: as typed when
    // that is its host name, else the host file its DOS name opened.
    std::string file = host_name ? argument : HostPathOf(argument, files);
    texts = hints.SongHints(file.empty() ? "FILE" : ShellWord(file),
                            SongLines(file));
    if (std::optional<std::string> hint = NotANumberHint(hints)) {
      texts.push_back(*hint);
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < texts.size() && i < kMostHintLines; ++i) {
    lines.push_back(std::string(kHintPrefix) + texts[i] + "\n");
  }
  return lines;
}

void WriteHints(const Hints& hints, const std::vector<std::string>& arguments,
                PosixFileSystem& files) {
  std::string bytes;
  for (const std::string& line : HintLines(hints, arguments, files)) {
    bytes += line;
  }
  if (!bytes.empty()) {
    WriteAll(STDERR_FILENO, bytes);
  }
}

}  // namespace zorvelin
