// The host name resolution with its 8.3 forms, in a folder of odd host names
// the input chooses: dots anywhere, case twins, names of equal 8.3 form,
// bytes beyond ASCII, names up to the host's limit, files and folders. Each
// DOS name tried (every entry's name upper-cased, its 8.3 form, and names
// typed in the input) is made a full path by the file name rules and
// resolved; the outcome must be the one worked out here from the entries:
// the exact name, else the first in byte order equal ignoring case, else the
// first in byte order whose 8.3 form it is; a folder or nothing there is
// refused; NUL and CON are devices. A name that resolves opens the file it
// names: the bytes read are the ones written into that entry.
//
// Input: a byte of entry count, then per entry a byte (low three bits how
// its name is made, bit 3 a folder) and what that way takes; the rest are
// typed names separated by zero bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.h"
#include "files/file_system.h"
#include "platform/files/posix_file_system.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

constexpr std::size_t kMostEntries = 8;
constexpr std::size_t kHostNameMax = 255;

char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
std::string Upper(std::string_view s) {
  std::string up(s);
  std::transform(up.begin(), up.end(), up.begin(),
                 [](char c) { return Upper(c); });
  return up;
}
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return Upper(a) == Upper(b);
}

// The 8.3 form of a host name, as the host file layer's documentation gives
// it: without a dot, the first eight characters, a dot and the next three;
// with one, the base before the last dot without its dots cut to eight, a
// dot, and the first three after the last dot; none for an empty base.
std::optional<std::string> Model83(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string form;
  if (dot == std::string_view::npos) {
    form = Upper(name.substr(0, 8));
    if (name.size() > 8) {
      form += "." + Upper(name.substr(8, 3));
    }
    return form.empty() ? std::nullopt : std::optional(form);
  }
  for (char c : name.substr(0, dot)) {
    if (c != '.' && form.size() < 8) {
      form += Upper(c);
    }
  }
  if (form.empty()) {
    return std::nullopt;
  }
  return form + "." + Upper(name.substr(dot + 1, 3));
}

struct Entry {
  std::string name;
  bool folder;
  std::string content;  // of the file, or of the file "f" in the folder
};

// The entry that a DOS component names, by the rules above.
const Entry* Find(const std::vector<Entry>& entries, std::string_view part) {
  const Entry* found = nullptr;
  auto first = [&](auto matches) {
    for (const Entry& e : entries) {
      if (matches(e) && (found == nullptr || e.name < found->name)) {
        found = &e;
      }
    }
    return found != nullptr;
  };
  first([&](const Entry& e) { return e.name == part; }) ||
      first([&](const Entry& e) { return EqualIgnoringCase(e.name, part); }) ||
      first([&](const Entry& e) { return Model83(e.name) == part; });
  return found;
}

bool IsDeviceName(std::string_view part) {
  const std::string stem = Upper(part.substr(0, part.find('.')));
  return stem == "NUL" || stem == "CON";
}

// What a DOS name of the form PART or PART\REST must resolve to.
struct Expected {
  HostStatus status;
  bool device = false;
  const Entry* entry = nullptr;  // the file, or the folder whose "f" it is
};

Expected Expect(const std::vector<Entry>& entries,
                const std::vector<std::string>& parts) {
  Expected e;
  const bool last = parts.size() == 1;
  if (last && IsDeviceName(parts[0])) {
    e.device = true;
    return e;
  }
  const HostError missing =
      last ? HostError::kFileNotFound : HostError::kPathNotFound;
  if (parts[0].find_first_of("*?") != std::string::npos) {
    e.status = HostStatus::Refused(missing);
    return e;
  }
  e.entry = Find(entries, parts[0]);
  if (e.entry == nullptr) {
    e.status = HostStatus::Refused(missing);
  } else if (last && e.entry->folder) {
    e.status = HostStatus::Refused(HostError::kAccessDenied);
  } else if (!last && !e.entry->folder) {
    e.status = HostStatus::Refused(HostError::kPathNotFound);
  } else if (!last) {
    // The folder holds the one file "f".
    if (IsDeviceName(parts[1])) {
      e.device = true;
    } else if (parts[1] != "F") {
      e.status = HostStatus::Refused(HostError::kFileNotFound);
    }
  }
  return e;
}

class Folder {
 public:
  Folder() {
    char path[] = "/tmp/zorvelin-names-fuzz-XXXXXX";
    if (::mkdtemp(path) == nullptr) {
      Fail("no temporary folder");
    }
    path_ = path;
  }
  ~Folder() { ::rmdir(path_.c_str()); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

  // Makes the entry; false when the host refuses its name (or has it).
  bool Make(const Entry& entry) const {
    const std::string host = path_ + "/" + entry.name;
    if (entry.folder) {
      if (::mkdir(host.c_str(), 0700) != 0) {
        return false;
      }
      Write(host + "/f", entry.content);
      return true;
    }
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      return false;
    }
    WriteAll(fd, entry.content);
    ::close(fd);
    return true;
  }
  void Clear(const std::vector<Entry>& entries) const {
    for (const Entry& entry : entries) {
      const std::string host = path_ + "/" + entry.name;
      if (entry.folder) {
        ::unlink((host + "/f").c_str());
        ::rmdir(host.c_str());
      } else {
        ::unlink(host.c_str());
      }
    }
  }

 private:
  static void WriteAll(int fd, const std::string& bytes) {
    if (::write(fd, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
      Fail("a write into the temporary folder failed");
    }
  }
  static void Write(const std::string& host, const std::string& bytes) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      Fail("a file in a new folder could not be made");
    }
    WriteAll(fd, bytes);
    ::close(fd);
  }

  std::string path_;
};

const Folder& TheFolder() {
  static const Folder folder;
  return folder;
}

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string bytes(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return bytes;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A host name may hold any byte but '/' and the zero byte.
std::string HostSafe(std::string name) {
  std::replace(name.begin(), name.end(), '/', '.');
  std::replace(name.begin(), name.end(), '\0', '.');
  return name.substr(0, kHostNameMax);
}

// A name made the way `how` says, most ways from an entry made before.
std::string MakeName(Input& in, const std::vector<Entry>& made, int how) {
  const std::string base = made.empty() ? std::string("Song.txt")
                                        : made[in.Byte() % made.size()].name;
  switch (made.empty() ? 0 : how) {
    case 1: {  // a case twin
      std::string twin = base;
      for (char& c : twin) {
        if (c >= 'a' && c <= 'z') {
          c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      return twin;
    }
    case 2: {  // the same 8.3 form, or near it: a dot or a byte put in
      std::string twin = base;
      const std::size_t at = in.Byte() % (twin.size() + 1);
      twin.insert(at, 1,
                  (in.Byte() & 1) ? '.' : static_cast<char>('a' + at % 26));
      return twin;
    }
    case 3:  // leading dots
      return std::string(1 + in.Byte() % 3, '.') + base;
    case 4: {  // long
      std::string name = base;
      while (!name.empty() && name.size() < 200 + in.Byte() % 56) {
        name += base;
      }
      return name;
    }
    case 5: {  // beyond ASCII: UTF-8 or a lone high byte
      std::string name = base;
      const std::size_t at = in.Byte() % (name.size() + 1);
      name.insert(at, (in.Byte() & 1) ? "\xC3\xA9" : "\xE9");
      return name;
    }
    case 6:  // trailing dots
      return base + std::string(1 + in.Byte() % 2, '.');
    case 7: {  // a device's name with an extension, or cut to it
      constexpr const char* kDevices[] = {"con.txt", "NUL", "Con", "nul.x.y"};
      return kDevices[in.Byte() % 4];
    }
    default:
      return in.Bytes(in.Byte() % 24);
  }
}

// The components of `full` below the folder, or nothing when it leaves it.
std::optional<std::vector<std::string>> PartsBelow(std::string_view full,
                                                   std::string_view prefix) {
  if (!full.starts_with(prefix)) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::string_view rest = full.substr(prefix.size());
  while (true) {
    const std::size_t sep = rest.find_first_of("\\/");
    parts.emplace_back(rest.substr(0, sep));
    if (sep == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(sep + 1);
  }
  // Empty components (doubled separators) are passed over by both.
  std::erase(parts, std::string());
  if (parts.empty() || parts.size() > 2) {
    return std::nullopt;
  }
  return parts;
}

std::string ReadAll(PosixFileSystem& files, FileHandle handle) {
  std::string bytes;
  uint8_t buffer[512];
  while (true) {
    uint16_t count = 0;
    if (!files.Read(handle, buffer, count).ok()) {
      Fail("a read of a resolved file failed");
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(reinterpret_cast<const char*>(buffer), count);
  }
}

void Try(PosixFileSystem& files, const std::vector<Entry>& entries,
         std::string_view typed, std::string_view prefix) {
  FullPath full;
  try {
    full = MakeFullPath(AsBytes(typed), files);
  } catch (const RaisedError&) {
    return;  // the name rules refuse it: nothing reaches the host
  }
  const std::optional<std::vector<std::string>> parts =
      PartsBelow(full.view(), prefix);
  if (!parts) {
    return;
  }
  const Expected expected = Expect(entries, *parts);
  const PosixFileSystem::Resolution got = files.Resolve(full.view());
  if (expected.device) {
    if (got.device == PosixFileSystem::Resolution::Device::kNone) {
      Fail("a device's name resolved to no device");
    }
    return;
  }
  if (got.device != PosixFileSystem::Resolution::Device::kNone) {
    Fail("a file's name resolved to a device");
  }
  if (got.status.ok() != expected.status.ok() ||
      got.status.error != expected.status.error) {
    Fail("a name resolved otherwise than its entries say");
  }
  if (!got.status.ok()) {
    return;
  }
  std::string host = TheFolder().path() + "/" + expected.entry->name;
  if (parts->size() == 2) {
    host += "/f";
  }
  if (got.host_path != host) {
    Fail("a name resolved to another entry than its entries say");
  }
  FileHandle handle = 0;
  if (!files.Open(full.view(), handle).ok()) {
    Fail("a name that resolves did not open");
  }
  const std::string bytes = ReadAll(files, handle);
  files.Close(handle);
  if (bytes != expected.entry->content) {
    Fail("a name that resolves opened another file than it names");
  }
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  const Folder& folder = TheFolder();
  Input in(data, size);
  std::vector<Entry> entries;
  const std::size_t count = in.Byte() % (kMostEntries + 1);
  for (std::size_t i = 0; i < count && in.more(); ++i) {
    const uint8_t how = in.Byte();
    Entry entry{HostSafe(MakeName(in, entries, how & 7)), (how & 8) != 0,
                "entry " + std::to_string(i) + "\n"};
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        !folder.Make(entry)) {
      continue;  // the host refuses the name, or has it already
    }
    entries.push_back(std::move(entry));
  }

  PosixFileSystemOptions options;
  options.working_directory = folder.path();
  PosixFileSystem files(options);
  std::string prefix = "C:\\";
  for (char c : folder.path().substr(1)) {
    prefix += c == '/' ? '\\' : c;
  }
  prefix += '\\';
  // Every name tried must reach the folder, or nothing would be checked.
  if (MakeFullPath(AsBytes("X"), files).view() != prefix + "X") {
    Fail("a typed name does not reach the temporary folder");
  }

  std::vector<std::string> typed;
  for (const Entry& entry : entries) {
    typed.push_back(entry.name);
    if (std::optional<std::string> form = Model83(entry.name)) {
      typed.push_back(*form);
      if (entry.folder) {
        typed.push_back(*form + "\\f");
      }
    }
  }
  while (in.more()) {
    std::string name;
    for (uint8_t c = in.Byte(); c != 0; c = in.Byte()) {
      name += static_cast<char>(c);
    }
    typed.push_back(name);
  }
  for (const std::string& name : typed) {
    Try(files, entries, name, prefix);
  }
  folder.Clear(entries);
  return 0;
}
