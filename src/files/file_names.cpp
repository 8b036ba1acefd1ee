#include "files/file_names.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "runtime/ascii.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

struct DeviceName {
  std::string_view name;
  uint8_t code;
};
constexpr DeviceName kDevices[] = {
    {"KYBD", device_code::kKeyboard}, {"SCRN", device_code::kScreen},
    {"CONS", device_code::kConsole},  {"COM1", device_code::kCom1},
    {"COM2", device_code::kCom2},     {"LPT1", device_code::kLpt1},
    {"LPT2", device_code::kLpt2},     {"LPT3", device_code::kLpt3},
    {"PIPE", device_code::kPipe},
};

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// Control characters and these eleven have a meaning of their own in DOS
// commands, so no file name may hold them.
bool IsForbidden(uint8_t c) {
  return c < 0x20 ||
         std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Where a full path is built: the FullPath itself, which holds at most
// kMaxLength bytes, or a measure of how long the path grows without that
// limit (for a hint that says by how much a path is too long).
class BoundedPath {
 public:
  explicit BoundedPath(FullPath& path) : path_(path) {}
  std::size_t length() const { return path_.length; }
  uint8_t at(std::size_t i) const { return path_.bytes[i]; }
  void Push(uint8_t c) {
    if (path_.length == FullPath::kMaxLength) {
      RaiseError(error::kBadFileName);
    }
    path_.bytes[path_.length++] = c;
  }
  void Cut(std::size_t length) { path_.length = static_cast<uint8_t>(length); }
  void End() { path_.bytes[path_.length] = 0; }

 private:
  FullPath& path_;
};

class MeasuredPath {
 public:
  std::size_t length() const { return bytes_.size(); }
  uint8_t at(std::size_t i) const { return bytes_[i]; }
  void Push(uint8_t c) {
    bytes_.push_back(c);
    longest_ = std::max(longest_, bytes_.size());
  }
  void Cut(std::size_t length) { bytes_.resize(length); }
  void End() {}
  std::size_t longest() const { return longest_; }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t longest_ = 0;
};

// The path under construction and the state of its last component.
template <typename Path>
class PathBuilder {
 public:
  explicit PathBuilder(Path& path) : path_(path) {}

  void Append(uint8_t c) { path_.Push(c); }

  void Character(uint8_t c) {
    if (IsForbidden(c)) {
      RaiseError(error::kBadFileName);
    }
    if (IsSeparator(c)) {
      // A component of dots only leaves no trace of itself, its separator
      // included.
      if (!EndComponent()) {
        Append(c);
      }
      component_ = Component{};
      return;
    }
    if (c == '.') {
      Dot();
      return;
    }
    // ".X" and "..X" are no names.
    if (component_.leading_dots > 0) {
      RaiseError(error::kBadFileName);
    }
    component_.named = true;
    if (c == '*' || c == '?') {
      component_.wildcard = true;
    }
    c = UpperAscii(c);
    if (component_.dot) {
      if (component_.after_dot < 3) {
        Append(c);
        ++component_.after_dot;
      }
    } else if (component_.before_dot < 8) {
      Append(c);
      ++component_.before_dot;
    } else {
      // The ninth character starts the extension behind a dot of its own.
      Append('.');
      component_.dot = true;
      Append(c);
      component_.after_dot = 1;
    }
  }

  void Finish() {
    EndComponent();
    if (component_.wildcard) {
      RaiseError(error::kBadFileName);
    }
    path_.End();
  }

 private:
  struct Component {
    int leading_dots = 0;  // dots before anything else, not yet appended
    bool named = false;    // holds a character other than a dot
    bool dot = false;      // has its dot, written or inserted
    int before_dot = 0;
    int after_dot = 0;
    bool wildcard = false;
  };

  void Dot() {
    if (!component_.named) {
      if (component_.leading_dots == 2) {
        RaiseError(error::kBadFileName);
      }
      ++component_.leading_dots;
      return;
    }
    if (component_.dot) {
      RaiseError(error::kBadFileName);
    }
    component_.dot = true;
    Append('.');
  }

  // Settles a component of dots only: "." stays where it is, ".." goes up.
  // Returns true when the component was such a one.
  bool EndComponent() {
    if (component_.named || component_.leading_dots == 0) {
      return false;
    }
    if (component_.leading_dots == 2) {
      // The path ends in the separator before "..". "C:\" has nothing to
      // remove: that is above the root.
      if (path_.length() <= 3) {
        RaiseError(error::kBadFileName);
      }
      std::size_t length = path_.length() - 1;
      while (!IsSeparator(path_.at(length - 1))) {
        --length;
      }
      path_.Cut(length);
    }
    return true;
  }

  Path& path_;
  Component component_;
};

// Builds the full path of `name` on `path`.
template <typename Path>
void BuildFullPath(std::span<const uint8_t> name, FileSystem& files,
                   Path& path) {
  PathBuilder<Path> builder(path);
  std::size_t next = 0;
  char drive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = static_cast<char>(UpperAscii(name[0]));
    next = 2;
  } else {
    drive = files.CurrentDrive();
  }
  builder.Append(static_cast<uint8_t>(drive));
  builder.Append(':');
  if (next == name.size() || !IsSeparator(name[next])) {
    std::optional<std::string> directory = files.CurrentDirectory(drive);
    if (!directory) {
      RaiseError(error::kDeviceUnavailable);
    }
    builder.Append('\\');
    for (char c : *directory) {
      builder.Append(static_cast<uint8_t>(c));
    }
    if (!directory->empty()) {
      builder.Append('\\');
    }
  }
  for (; next < name.size(); ++next) {
    builder.Character(name[next]);
  }
  builder.Finish();
}

}  // namespace

std::optional<uint8_t> DeviceCodeOf(std::span<const uint8_t> name) {
  if (name.size() < 5 || name[4] != ':') {
    return std::nullopt;
  }
  for (const DeviceName& device : kDevices) {
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i) {
      same = same && UpperAscii(name[i]) == device.name[i];
    }
    if (same) {
      return device.code;
    }
  }
  return std::nullopt;
}

FullPath MakeFullPath(std::span<const uint8_t> name, FileSystem& files) {
  FullPath path;
  BoundedPath bounded(path);
  BuildFullPath(name, files, bounded);
  return path;
}

std::size_t LongestFullPath(std::span<const uint8_t> name, FileSystem& files) {
  MeasuredPath measured;
  BuildFullPath(name, files, measured);
  return measured.longest();
}

}  // namespace zorvelin
