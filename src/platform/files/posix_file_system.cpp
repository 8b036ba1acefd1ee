/*
 * Serves DOS-style file calls from the host's files. Open has Resolve walk a C: path component by
 * component to a host path or a device, opens that read-only, and AddHandle enters the descriptor
 * in open_ under its own number. Read, Close, DeviceInformation and SetRawMode look the handle up
 * there and refuse or return 0 when it is absent. Host errors become DOS refusals or critical
 * faults, and Fail notes the latest one. A terminal switched to raw mode keeps its former settings
 * in its entry until Close or the destructor puts them back.
 */
#include "platform/files/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <vector>

#include "runtime/ascii.h"

namespace zorvelin {

namespace {

// The host errors of a missing medium or an unknown device, which DOS put to
// the user as critical errors whatever the call.
std::optional<HostFault> FaultFor(int err) {
  switch (err) {
    case ENOMEDIUM:
      return HostFault::kNotReady;
    case ENXIO:
    case ENODEV:
      return HostFault::kUnknownUnit;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Faults of the medium or device are sorted out first, so the switch below sees just the errors
// that end as an ordinary refusal of the call.
HostStatus OpenRefusalFor(int err) {
  if (std::optional<HostFault> fault = FaultFor(err)) {
    return HostStatus::Critical(*fault);
  }
  switch (err) {
    case ENOENT:
      return HostStatus::Refused(HostError::kFileNotFound);
    case EMFILE:
    case ENFILE:
      return HostStatus::Refused(HostError::kTooManyOpenFiles);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return HostStatus::Refused(HostError::kPathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR:
      return HostStatus::Refused(HostError::kAccessDenied);
    default:
      return HostStatus::Refused(HostError::kGeneralFailure);
  }
}

HostStatus ReadRefusalFor(int err) {
  if (std::optional<HostFault> fault = FaultFor(err)) {
    return HostStatus::Critical(*fault);
  }
  switch (err) {
    // Where the two names have one value, a second case label would not compile, hence the
    // condition around the next one.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return HostStatus::Refused(HostError::kLockViolation);
    case EBADF:
      return HostStatus::Refused(HostError::kInvalidHandle);
    default:
      return HostStatus::Refused(HostError::kReadFault);
  }
}

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool HasWildcard(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

// NUL and CON are devices in every directory, whatever extension follows.
PosixFileSystem::Resolution::Device DeviceNamed(std::string_view component) {
  // The stem ends at the first dot, so "nul.tar.gz" is NUL as well; without a dot, find gives npos
  // and substr keeps the whole component.
  std::string_view stem = component.substr(0, component.find('.'));
  if (EqualIgnoringCase(stem, "NUL")) {
    return PosixFileSystem::Resolution::Device::kNul;
  }
  if (EqualIgnoringCase(stem, "CON")) {
    return PosixFileSystem::Resolution::Device::kCon;
  }
  return PosixFileSystem::Resolution::Device::kNone;
}

std::string Join(const std::string& directory, std::string_view entry) {
  std::string path = directory;
  // The root already ends in a slash, so "/" and "a" give "/a" rather than "//a".
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += entry;
  return path;
}

// The refusal met while looking into a directory on the way.
HostStatus LookupErrno(int err) {
  if (err == EACCES || err == EPERM) {
    return HostStatus::Refused(HostError::kAccessDenied);
  }
  return HostStatus::Refused(HostError::kPathNotFound);
}

// The entry of `directory` that `component` names: the exact name, else the
// first in byte order that matches ignoring case, else the first whose 8.3
// form is the component.
std::optional<std::string> FindEntry(const std::string& directory,
                                     const std::string& component,
                                     HostStatus& status) {
  struct stat info {};
  const std::string exact = Join(directory, component);
  // This also settles "." and "..", which the scan below skips: they exist under their exact names
  // and are handed back as they are.
  if (::stat(exact.c_str(), &info) == 0) {
    return component;
  }
  // A denied lookup is final; after other errors, such as ENOENT, the directory is scanned for a
  // looser match.
  if (errno == EACCES || errno == EPERM) {
    status = LookupErrno(errno);
    return std::nullopt;
  }
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    status = LookupErrno(errno);
    return std::nullopt;
  }
  std::vector<std::string> same_case_free;
  std::vector<std::string> same_short;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    // An entry that matches but for its case is not tried as a short name, so it lands in one list
    // at most. Short forms are in upper case and are compared exactly, so the component must be in
    // upper case to match one.
    if (EqualIgnoringCase(name, component)) {
      same_case_free.emplace_back(name);
    } else if (std::optional<std::string> short_name = ShortNameOf(name);
               short_name && *short_name == component) {
      same_short.emplace_back(name);
    }
  }
  ::closedir(dir);
  // The order of the lists is the order of preference. The smallest name is taken because readdir
  // promises no order, and the same directory should give the same file each time.
  for (auto* candidates : {&same_case_free, &same_short}) {
    if (!candidates->empty()) {
      return *std::min_element(candidates->begin(), candidates->end());
    }
  }
  // With no match, status is left alone, so the refusal the caller put there beforehand stands.
  return std::nullopt;
}

}  // namespace

// The upper-case 8.3 form of a host name, or nothing when there is no base to build it from.
// "My.Long.Name.jpeg" has the base "MyLongName" and becomes "MYLONGNA.JPE"; "documentation" has no
// dot and becomes "DOCUMENT.ATI"; ".bashrc" has nothing before its dot and gets no form.
std::optional<std::string> ShortNameOf(std::string_view host_name) {
  const std::size_t last_dot = host_name.rfind('.');
  std::string short_name;
  if (last_dot == std::string_view::npos) {
    // The cut of a typed name: the ninth character starts the extension
    // behind a dot of its own.
    for (std::size_t i = 0; i < host_name.size() && i < 11; ++i) {
      if (i == 8) {
        short_name += '.';
      }
      short_name += UpperAscii(host_name[i]);
    }
  } else {
    // Every host name with a dot gets a form a typed name can reach: the
    // extension from after the last dot, the base from what stands before
    // it without its dots.
    for (char c : host_name.substr(0, last_dot)) {
      if (c != '.' && short_name.size() < 8) {
        short_name += UpperAscii(c);
      }
    }
    if (short_name.empty()) {
      return std::nullopt;
    }
    short_name += '.';
    for (char c : host_name.substr(last_dot + 1, 3)) {
      short_name += UpperAscii(c);
    }
  }
  if (short_name.empty()) {
    return std::nullopt;
  }
  return short_name;
}

PosixFileSystem::PosixFileSystem(PosixFileSystemOptions options)
    : options_(std::move(options)) {}

PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, file] : open_) {
    // The terminal outlives this object, so its settings are put back while the descriptor is
    // still open.
    if (file.saved_mode) {
      ::tcsetattr(file.fd, TCSANOW, &*file.saved_mode);
    }
    ::close(file.fd);
  }
}

std::optional<std::string> PosixFileSystem::CurrentDirectory(char drive) {
  if (drive != 'C') {
    return std::nullopt;
  }
  std::string host = options_.working_directory;
  if (host.empty()) {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      return std::nullopt;
    }
    host = buffer.data();
  }
  std::string directory;
  for (char c : host) {
    directory += c == '/' ? '\\' : c;
  }
  directory.erase(0, directory.find_first_not_of('\\'));
  while (!directory.empty() && directory.back() == '\\') {
    directory.pop_back();
  }
  return directory;
}

PosixFileSystem::Resolution PosixFileSystem::Resolve(
    std::string_view full_path) const {
  Resolution result;
  // C: is the only drive; a path on any other does not lead anywhere.
  if (full_path.size() < 2 || full_path[0] != 'C' || full_path[1] != ':') {
    result.status = HostStatus::Refused(HostError::kPathNotFound);
    return result;
  }
  std::vector<std::string> components;
  std::string_view rest = full_path.substr(2);
  // Both slashes separate, and empty components are dropped, so "C:\a//b\" gives "a" and "b".
  while (!rest.empty()) {
    std::size_t separator = rest.find_first_of("\\/");
    std::string_view component = rest.substr(0, separator);
    if (!component.empty()) {
      components.emplace_back(component);
    }
    rest.remove_prefix(separator == std::string_view::npos ? rest.size()
                                                           : separator + 1);
  }
  std::string host = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool last = i + 1 == components.size();
    // A device name counts in the last place alone, and the directories before it have been walked
    // by then: NUL in a directory that does not exist is still refused as a path not found.
    if (last) {
      if (Resolution::Device device = DeviceNamed(component);
          device != Resolution::Device::kNone) {
        result.device = device;
        result.host_path = device == Resolution::Device::kNul
                               ? std::string("/dev/null")
                               : options_.console;
        return result;
      }
    }
    if (HasWildcard(component)) {
      result.status = HostStatus::Refused(last ? HostError::kFileNotFound
                                               : HostError::kPathNotFound);
      return result;
    }
    // The refusal for a component that is simply absent: a missing last one is a missing file, an
    // earlier one a missing path. FindEntry replaces it when the lookup itself fails.
    HostStatus lookup = HostStatus::Refused(last ? HostError::kFileNotFound
                                                 : HostError::kPathNotFound);
    std::optional<std::string> entry = FindEntry(host, component, lookup);
    if (!entry) {
      result.status = lookup;
      return result;
    }
    host = Join(host, *entry);
    struct stat info {};
    // The scan can find a link whose target is gone; it is caught here, since stat follows it.
    if (::stat(host.c_str(), &info) != 0) {
      result.status = last ? OpenRefusalFor(errno) : LookupErrno(errno);
      return result;
    }
    if (!last && !S_ISDIR(info.st_mode)) {
      result.status = HostStatus::Refused(HostError::kPathNotFound);
      return result;
    }
  }
  // A path without components, such as "C:\", arrives here as "/" and is refused as a directory.
  // The host path is filled in even then.
  result.host_path = host;
  struct stat info {};
  if (::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // A directory cannot be opened as a file.
    result.status = HostStatus::Refused(HostError::kAccessDenied);
  }
  return result;
}

// Notes the error and hands the status back, so that a failing call can do both in its return
// statement. The successful returns here do not clear it.
HostStatus PosixFileSystem::Fail(HostStatus status) {
  last_error_ = status.error;
  return status;
}

// Takes over the descriptor: it is either entered in open_ or closed here, so the caller has
// nothing to release on a refusal. The highest handle is 0xFFFE.
HostStatus PosixFileSystem::AddHandle(OpenFile file, FileHandle& handle) {
  // A handle is a 16-bit number, as DOS's were.
  if (file.fd < 0 || file.fd > 0xFFFE) {
    ::close(file.fd);
    return Fail(HostStatus::Refused(HostError::kTooManyOpenFiles));
  }
  handle = static_cast<FileHandle>(file.fd);
  open_[handle] = std::move(file);
  return {};
}

HostStatus PosixFileSystem::Open(std::string_view full_path,
                                 FileHandle& handle) {
  Resolution resolution = Resolve(full_path);
  if (!resolution.status.ok()) {
    return Fail(resolution.status);
  }
  // O_NOCTTY keeps a terminal opened by its path from becoming the process's controlling terminal;
  // O_CLOEXEC keeps the descriptor out of programs it starts.
  int fd =
      ::open(resolution.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return Fail(OpenRefusalFor(errno));
  }
  OpenFile file;
  file.fd = fd;
  file.console = resolution.device == Resolution::Device::kCon;
  file.null_device = resolution.device == Resolution::Device::kNul;
  return AddHandle(std::move(file), handle);
}

HostStatus PosixFileSystem::Read(FileHandle handle, std::span<uint8_t> into,
                                 uint16_t& count) {
  // Cleared before any check, so an unknown handle or a failed read leaves a count of 0.
  count = 0;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    return Fail(HostStatus::Refused(HostError::kInvalidHandle));
  }
  if (it->second.serial) {
    return ReadSerial(it->second, into, count);
  }
  // The count returned has 16 bits, so a larger buffer is filled to 65535 bytes at most.
  std::size_t wanted = std::min<std::size_t>(into.size(), 0xFFFF);
  while (true) {
    ssize_t got = ::read(it->second.fd, into.data(), wanted);
    if (got >= 0) {
      count = static_cast<uint16_t>(got);
      // On the console in raw mode, Ctrl-Z is the key that ends the typed
      // data, as Ctrl-D is in the terminal's own line mode.
      if (it->second.console && it->second.saved_mode) {
        // What follows the Ctrl-Z in the same read is dropped: "ab", 0x1A, "cd" gives a count of
        // 2. A Ctrl-Z at the front gives 0, the same as the end of a file.
        const auto end = std::find(into.begin(), into.begin() + count, 0x1A);
        count = static_cast<uint16_t>(end - into.begin());
      }
      return {};
    }
    if (errno != EINTR) {
      return Fail(ReadRefusalFor(errno));
    }
  }
}

HostStatus PosixFileSystem::Close(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    return Fail(HostStatus::Refused(HostError::kInvalidHandle));
  }
  // The entry goes before the descriptor is closed, so the handle is invalid afterwards even if
  // close reports an error, and a later open may get the same number.
  OpenFile file = std::move(it->second);
  open_.erase(it);
  if (file.saved_mode) {
    ::tcsetattr(file.fd, TCSANOW, &*file.saved_mode);
  }
  // Linux releases the descriptor even when close reports an error.
  if (::close(file.fd) != 0 && errno != EINTR) {
    return Fail(HostStatus::Refused(errno == EIO ? HostError::kReadFault
                                                 : HostError::kGeneralFailure));
  }
  return {};
}

uint16_t PosixFileSystem::DeviceInformation(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    return 0;
  }
  struct stat info {};
  if (::fstat(it->second.fd, &info) != 0) {
    return 0;
  }
  if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    return 0x0002;  // a file on drive C: (drive number 2)
  }
  // Character devices and pipes both report as devices; the console and null bits come from how
  // Open resolved the name, not from the descriptor.
  uint16_t bits = device_info::kCharacterDevice;
  if (it->second.console) {
    bits |= device_info::kConsoleInput | device_info::kConsoleOutput;
  }
  if (it->second.null_device) {
    bits |= device_info::kNullDevice;
  }
  return bits;
}

HostStatus PosixFileSystem::SetRawMode(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    return Fail(HostStatus::Refused(HostError::kInvalidHandle));
  }
  OpenFile& file = it->second;
  // Only a terminal has modes; NUL and pipes take every byte as it comes.
  if (!::isatty(file.fd)) {
    return {};
  }
  termios mode{};
  if (::tcgetattr(file.fd, &mode) != 0) {
    return Fail(HostStatus::Refused(HostError::kGeneralFailure));
  }
  // Just the first call saves the mode; a second one would otherwise store raw mode as the state
  // to restore.
  if (!file.saved_mode) {
    file.saved_mode = mode;
  }
  // Without ICANON, keys arrive without waiting for a whole line; without ICRNL, Enter is read as
  // 0x0D instead of being turned into 0x0A.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  // Ctrl-Z is read, not taken as the stop key; Ctrl-C still interrupts.
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  // A read waits for at least one byte, with no time limit.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(file.fd, TCSANOW, &mode) != 0) {
    return Fail(HostStatus::Refused(HostError::kGeneralFailure));
  }
  return {};
}

}  // namespace zorvelin
