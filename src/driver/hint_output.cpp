#include "driver/hint_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "files/file_names.h"
#include "platform/terminal/terminal.h"
#include "program/command_tail.h"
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

// The song argument as the program takes it from the command tail: without
// its leading blanks.
std::string SongArgument(std::string_view typed) {
  const std::size_t start =
      std::min(typed.find_first_not_of(' '), typed.size());
  return std::string(typed.substr(start));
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

// The most bytes the full path of `name` holds while it is built: drive,
// current directory (for a relative name) and the components, "." and ".."
// settled as they come. A path may hold at most 129.
std::optional<std::size_t> LongestFullPath(const std::string& name,
                                           PosixFileSystem& files) {
  std::string path = "C:";
  if (name.empty() || name.front() != '/') {
    std::optional<std::string> directory = files.CurrentDirectory('C');
    if (!directory) {
      return std::nullopt;
    }
    path += '\\';
    path += *directory;
  }
  std::size_t longest = path.size();
  for (const std::string& component : Components(name)) {
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      // Up one folder, but not above the root, C:\.
      const std::size_t separator = path.rfind('\\');
      if (separator != std::string::npos) {
        path.erase(std::max<std::size_t>(separator, 3));
      }
      continue;
    }
    if (path.back() != '\\') {
      path += '\\';
    }
    path += component;
    longest = std::max(longest, path.size());
  }
  return longest;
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
  return setting == nullptr || std::string_view(setting) != "0";
}

std::optional<std::string> NameHint(std::string_view typed,
                                    PosixFileSystem& files) {
  const std::string argument = SongArgument(typed);
  struct stat found {};
  if (argument.empty() || ::stat(argument.c_str(), &found) != 0 ||
      S_ISDIR(found.st_mode)) {
    return std::nullopt;
  }
  // The name to type: each host name along the path in its 8.3 form.
  std::string dos_name;
  bool first = true;
  for (const std::string& component : Components(argument)) {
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

std::vector<std::string> HintLines(const Hints& hints,
                                   const std::vector<std::string>& arguments,
                                   PosixFileSystem& files) {
  const std::string typed = JoinArguments(arguments);
  std::vector<std::string> texts;
  if (hints.name_refusal() != 0) {
    if (std::optional<std::string> hint = NameHint(typed, files)) {
      texts.push_back(*hint);
    }
  } else {
    const std::string argument = SongArgument(typed);
    struct stat found {};
    // The conversion command names the file as typed when that is its host
    // name.
    const bool host_name =
        !argument.empty() && ::stat(argument.c_str(), &found) == 0;
    texts = hints.SongHints(host_name ? ShellWord(argument) : "FILE");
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
