// The file name rules on arbitrary names: a name either raises 64 or 68 or
// gives a full path of at most 129 bytes and its zero byte, made only of
// characters a path may hold, in components of the 8.3 form with no dot
// components left and no wildcard in the last one.
//
// The first byte chooses the current directory of drive C: (the root, a
// short one, one that leaves little room, or none for an unknown drive);
// the rest is the name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/file_names.h"
#include "files/file_system.h"
#include "runtime/error.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

class DirectoryOnlyFileSystem final : public FileSystem {
 public:
  explicit DirectoryOnlyFileSystem(std::optional<std::string> directory)
      : directory_(std::move(directory)) {}

  char CurrentDrive() override { return 'C'; }
  std::optional<std::string> CurrentDirectory(char drive) override {
    ++directory_asked_;
    if (drive != 'C') {
      return std::nullopt;
    }
    return directory_;
  }
  HostStatus Open(std::string_view, FileHandle&) override {
    Fail("the name rules opened a file");
  }
  HostStatus Read(FileHandle, std::span<uint8_t>, uint16_t&) override {
    Fail("the name rules read a file");
  }
  HostStatus Close(FileHandle) override { Fail("the name rules closed"); }
  uint16_t DeviceInformation(FileHandle) override { return 0; }
  HostStatus SetRawMode(FileHandle) override { return {}; }
  std::optional<HostError> ExtendedError() override { return std::nullopt; }
  PortOpen OpenSerialPort(int, std::string_view, FileHandle&) override {
    Fail("the name rules opened a port");
  }

  int directory_asked() const { return directory_asked_; }

 private:
  std::optional<std::string> directory_;
  int directory_asked_ = 0;
};

std::optional<std::string> DirectoryFor(uint8_t choice) {
  switch (choice % 5) {
    case 0:
      return std::string();
    case 1:
      return std::string("SONGS");
    case 2:
      return std::string("MUSIC\\OLD.TUN\\A");
    case 3: {
      // 120 bytes: with "C:\" and the backslash after it only a few
      // characters of the name fit.
      std::string deep;
      while (deep.size() < 120) {
        deep += deep.empty() ? "ABCDEFGH" : "\\ABCDEFGH";
      }
      return deep.substr(0, 120);
    }
    default:
      return std::nullopt;
  }
}

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

bool MayStandInAPath(uint8_t c) {
  return c >= 0x20 && !(c >= 'a' && c <= 'z') &&
         std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) ==
             std::string_view::npos;
}

void CheckPath(const FullPath& path, std::span<const uint8_t> name) {
  if (path.length > FullPath::kMaxLength || path.length < 3 ||
      path.bytes[path.length] != 0) {
    Fail("a full path longer than 129 bytes or without its zero byte");
  }
  // The drive is the typed one, upper-cased, or the current one.
  uint8_t drive = 'C';
  if (name.size() >= 2 && name[1] == ':') {
    drive = name[0] >= 'a' && name[0] <= 'z'
                ? static_cast<uint8_t>(name[0] - 'a' + 'A')
                : name[0];
  }
  if (path.bytes[0] != drive || path.bytes[1] != ':' ||
      !IsSeparator(path.bytes[2])) {
    Fail("a full path that does not start with its drive and a separator");
  }
  // Every component after the drive.
  std::size_t begin = 3;
  while (begin <= path.length) {
    std::size_t end = begin;
    while (end < path.length && !IsSeparator(path.bytes[end])) {
      ++end;
    }
    const bool last = end == path.length;
    int before_dot = 0;
    int after_dot = -1;
    bool wildcard = false;
    for (std::size_t i = begin; i < end; ++i) {
      const uint8_t c = path.bytes[i];
      if (!MayStandInAPath(c)) {
        Fail("a full path holding a character no name may hold");
      }
      wildcard |= c == '*' || c == '?';
      if (c == '.') {
        if (after_dot >= 0 || i == begin) {
          Fail("a component with two dots or starting with one");
        }
        after_dot = 0;
      } else if (after_dot >= 0) {
        ++after_dot;
      } else {
        ++before_dot;
      }
    }
    if (before_dot > 8 || after_dot > 3) {
      Fail("a component longer than the 8.3 form");
    }
    if (last && wildcard) {
      Fail("a wildcard in the last component");
    }
    begin = end + 1;
  }
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  if (size == 0 || size > 1024) {
    return 0;
  }
  DirectoryOnlyFileSystem files(DirectoryFor(data[0]));
  const std::span<const uint8_t> name(data + 1, size - 1);

  // A device name is never put through the rules.
  const std::optional<uint8_t> device = DeviceCodeOf(name);
  if (device && (name.size() < 5 || name[4] != ':')) {
    Fail("a device name without its colon in the fifth place");
  }
  try {
    const FullPath path = MakeFullPath(name, files);
    CheckPath(path, name);
    if (files.directory_asked() > 1) {
      Fail("the current directory was asked for more than once");
    }
  } catch (const RaisedError& raised) {
    if (raised.code() != error::kBadFileName &&
        raised.code() != error::kDeviceUnavailable) {
      Fail("the name rules raised an error other than 64 or 68");
    }
  }
  return 0;
}
