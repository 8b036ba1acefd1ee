#include "platform/audio/render_target.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/ascii.h"

namespace zorvelin {

std::string RenderExtension(const std::string& path) {
  // A slash after the last dot means that the dot belongs to a folder: "takes.v2/song" gives "",
  // while "takes.v2/Song.WAV" gives "wav".
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
    return "";
  }
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    c = LowerAscii(c);
  }
  return extension;
}

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Compares device numbers rather than paths, so a link to /dev/null or another node for the same
// device counts as well.
bool IsNullDevice(const struct stat& status) {
  struct stat null_device {};
  return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         status.st_rdev == null_device.st_rdev;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Uniqueness comes from O_EXCL; randomness only keeps retries rare.
    const unsigned value = static_cast<unsigned>(::getpid()) ^
                           static_cast<unsigned>(::time(nullptr));
    std::memcpy(bytes, &value, sizeof value);
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix += kLetters[byte % (sizeof kLetters - 1)];
  }
  return suffix;
}

std::string HiddenName() { return ".zorvelin-" + RandomSuffix(); }

// Where a name leads: its folder, held by a descriptor, and its last name
// there, every symbolic link on the way followed by the kernel's
// protected-links rule.
struct Destination {
  int folder = -1;
  std::string folder_name;  // for messages
  std::string base;
};

// A folder that anyone may write to and only owners may rename in (/tmp):
// there a link is followed only when the caller or the folder's owner made
// it, so that another user cannot aim a name there at the caller's files.
bool MayFollow(int folder, const struct stat& link) {
  struct stat shared {};
  if (::fstat(folder, &shared) != 0) {
    return false;
  }
  if ((shared.st_mode & S_ISVTX) == 0 || (shared.st_mode & S_IWOTH) == 0) {
    return true;
  }
  return link.st_uid == ::geteuid() || link.st_uid == shared.st_uid;
}

// Splits `path` at its slashes, in order, empty names dropped.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    if (slash > from) {
      names.push_back(path.substr(from, slash - from));
    }
    from = slash + 1;
  }
  return names;
}

// Walks `path` name by name as the kernel would, the links read and
// followed here, so that the rule above holds on any system. False with
// the reason.
bool Resolve(const std::string& path, Destination* to, std::string* reason) {
  // The kernel's own bound on links in one walk.
  constexpr int kMostLinks = 40;
  std::string shown;
  auto restart = [&](const std::string& from) {
    if (to->folder >= 0) {
      ::close(to->folder);
    }
    if (from.starts_with('/')) {
      shown.clear();
      to->folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      if (shown.empty() && to->folder < 0) {
        char here[PATH_MAX];
        shown = ::getcwd(here, sizeof here) != nullptr ? here : ".";
        if (shown == "/") {
          shown.clear();
        }
      }
      to->folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return to->folder >= 0;
  };
  if (!restart(path)) {
    *reason = ErrnoText(errno);
    return false;
  }
  std::vector<std::string> names = Names(path);
  // A trailing slash or dot names a folder.
  if (names.empty() || path.ends_with('/') || names.back() == "." ||
      names.back() == "..") {
    names.push_back(".");
  }
  std::reverse(names.begin(), names.end());  // taken from the back
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.back();
    names.pop_back();
    const bool last = names.empty();
    struct stat status {};
    if (::fstatat(to->folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
      if (last && errno == ENOENT) {
        to->base = name;
        break;
      }
      *reason = ErrnoText(errno);
      return false;
    }
    if (S_ISLNK(status.st_mode)) {
      if (!MayFollow(to->folder, status)) {
        *reason =
            "it is a link of another user's in a shared folder (sticky, "
            "anyone may write), which is not followed";
        return false;
      }
      if (++links > kMostLinks) {
        *reason = ErrnoText(ELOOP);
        return false;
      }
      char text[PATH_MAX];
      const ssize_t got =
          ::readlinkat(to->folder, name.c_str(), text, sizeof text);
      if (got < 0 || static_cast<std::size_t>(got) >= sizeof text) {
        *reason = ErrnoText(got < 0 ? errno : ENAMETOOLONG);
        return false;
      }
      const std::string target(text, static_cast<std::size_t>(got));
      std::vector<std::string> more = Names(target);
      if (more.empty() || target.ends_with('/')) {
        more.push_back(".");
      }
      names.insert(names.end(), more.rbegin(), more.rend());
      if (target.starts_with('/') && !restart(target)) {
        *reason = ErrnoText(errno);
        return false;
      }
      continue;
    }
    if (last && !S_ISDIR(status.st_mode)) {
      to->base = name;
      break;
    }
    if (last) {
      *reason = "it is a directory";
      return false;
    }
    const int next = ::openat(to->folder, name.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      *reason = ErrnoText(errno);
      return false;
    }
    ::close(to->folder);
    to->folder = next;
    if (name == "..") {
      const auto slash = shown.rfind('/');
      shown.erase(slash == std::string::npos ? 0 : slash);
    } else if (name != ".") {
      shown += "/" + name;
    }
  }
  to->folder_name = shown.empty() ? "/" : shown;
  return true;
}

}  // namespace

std::unique_ptr<RenderTarget> RenderTarget::Open(const std::string& path,
                                                 bool extension_known,
                                                 std::string* reason) {
  Destination to;
  const bool resolved = Resolve(path, &to, reason);
  // The folder descriptor is the target's from here on, or closed.
  std::unique_ptr<RenderTarget> made(new RenderTarget(-1, path));
  made->folder_ = to.folder;
  if (!resolved) {
    return nullptr;
  }
  made->folder_name_ = to.folder_name;
  made->base_ = to.base;
  struct stat status {};
  if (::fstatat(to.folder, to.base.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
      0) {
    if (S_ISDIR(status.st_mode)) {
      *reason = "it is a directory";
      return nullptr;
    }
    if (IsNullDevice(status)) {
      // Rendering for nothing but the time it takes: any name will do.
      const int fd = ::openat(to.folder, to.base.c_str(),
                              O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
      if (fd < 0) {
        *reason = ErrnoText(errno);
        return nullptr;
      }
      made->fd_ = fd;
      ::close(made->folder_);
      made->folder_ = -1;
      made->state_ = State::kInPlace;
      return made;
    }
    if (!S_ISREG(status.st_mode)) {
      *reason = "it is not a regular file";
      return nullptr;
    }
    // As the shell's `>`: a file the caller may not write is not replaced,
    // even where the folder would let it be.
    if (::faccessat(to.folder, to.base.c_str(), W_OK, AT_EACCESS) != 0) {
      *reason = ErrnoText(errno);
      return nullptr;
    }
  } else if (errno != ENOENT) {
    *reason = ErrnoText(errno);
    return nullptr;
  }
  if (!extension_known) {
    *reason = std::string("the name does not end in ") + kRenderExtensions;
    return nullptr;
  }
  // A link names a file of the same kind, so that a sound never lands in a
  // text or a picture.
  const std::string extension = RenderExtension(path);
  if (RenderExtension(to.base) != extension) {
    *reason = "it leads to " + to.folder_name +
              (to.folder_name == "/" ? "" : "/") + to.base +
              ", whose name does not end in ." + extension;
    return nullptr;
  }
  if (!made->MakeFile()) {
    *reason =
        "cannot create a file in " + to.folder_name + ": " + ErrnoText(errno);
    made->state_ = State::kLeft;
    return nullptr;
  }
  return made;
}

RenderTarget::RenderTarget(int fd, std::string name)
    : fd_(fd), name_(std::move(name)) {}

RenderTarget::~RenderTarget() {
  Abandon();
  Close();
  if (folder_ >= 0) {
    ::close(folder_);
  }
}

bool RenderTarget::MakeFile() {
  int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  std::string hidden;
  // A file system without unnamed files: one of ours, named so that it fits
  // whatever name the target has.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    hidden = HiddenName();
    fd = ::openat(folder_, hidden.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  struct stat made {};
  if (fd < 0 || ::fstat(fd, &made) != 0) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    errno = err;
    return false;
  }
  fd_ = fd;
  unnamed_ = unnamed;
  hidden_ = unnamed ? "" : hidden;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  return true;
}

int RenderTarget::StartAgain() {
  std::lock_guard<std::mutex> commit(commit_mutex_);
  if (state_ != State::kMaking || error_ != 0) {
    return -1;
  }
  // The first file's hidden name goes; its descriptor stays for reading.
  Discard();
  const int first = fd_;
  if (!MakeFile()) {
    Fail(errno);
    fd_ = first;
    return -1;
  }
  return first;
}

bool RenderTarget::Link(const std::string& name) {
  if (::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) {
    return true;
  }
  // Returning at once keeps EEXIST in errno, by which PutInPlace tells a taken name from a real
  // failure.
  if (errno == EEXIST) {
    return false;
  }
  // AT_EMPTY_PATH wants CAP_DAC_READ_SEARCH on older kernels; the
  // descriptor's entry in /proc names the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

bool RenderTarget::HiddenIsOurs() const {
  struct stat named {};
  return !hidden_.empty() &&
         ::fstatat(folder_, hidden_.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         named.st_dev == device_ && named.st_ino == inode_;
}

void RenderTarget::Discard() {
  if (HiddenIsOurs()) {
    ::unlinkat(folder_, hidden_.c_str(), 0);
  }
  hidden_.clear();
}

std::string RenderTarget::PutInPlace() {
  if (unnamed_) {
    // Straight in when there is no target yet; else under a hidden name of
    // our own for the moment of the rename.
    if (Link(base_)) {
      return "";
    }
    if (errno != EEXIST) {
      return ErrnoText(errno);
    }
    // linkat does not replace an existing name, hence the detour over a hidden one. A taken name
    // is dropped and another drawn; the loop ends once hidden_ holds a linked name.
    for (int attempt = 0; attempt < 100 && hidden_.empty(); ++attempt) {
      hidden_ = HiddenName();
      if (!Link(hidden_)) {
        const int err = errno;
        hidden_.clear();
        if (err != EEXIST) {
          return ErrnoText(err);
        }
      }
    }
    if (hidden_.empty()) {
      return ErrnoText(EEXIST);
    }
  }
  // Only our own file replaces the target: one put in its place by another
  // process does not.
  if (!HiddenIsOurs()) {
    hidden_.clear();
    return "the file it was rendered to was replaced meanwhile";
  }
  // Both names lie in one folder, so the rename swaps the file in a single step: a reader finds
  // the old file or the new one, not a part.
  if (::renameat(folder_, hidden_.c_str(), folder_, base_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return ErrnoText(err);
  }
  hidden_.clear();
  return "";
}

void RenderTarget::Fail(int err) {
  if (error_ == 0) {
    error_ = err;
  }
}

void RenderTarget::Close() {
  // On Linux the descriptor is gone even when close reports EINTR, so that is neither a failure
  // nor retried. The -1 set below makes a second Close harmless, as when the destructor follows
  // Complete.
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
    Fail(errno);
  }
  fd_ = -1;
}

std::size_t RenderTarget::Write(const void* bytes, std::size_t size) {
  const char* from = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (error_ == 0 && done < size) {
    // A short write goes on where it stopped: if 600 of 1000 bytes are taken, the next call offers
    // the 400 from offset 600.
    const ssize_t wrote = ::write(fd_, from + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // A return of zero sets no errno, so it is recorded as a full disk; trying again could loop
      // for ever.
      Fail(wrote < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

std::string RenderTarget::Complete(const std::string& failure) {
  if (folder_ < 0) {
    Close();
    std::string why = failure;
    if (why.empty() && error_ != 0) {
      why = ErrnoText(error_);
    }
    return why.empty() ? "" : "cannot write " + name_ + " (" + why + ")";
  }
  // A file that is to replace another must be on the disk in full first.
  // A signal meanwhile abandons the render without waiting for the disk.
  if (fd_ >= 0 && ::fsync(fd_) != 0) {
    Fail(errno);
  }
  std::string why = failure;
  if (why.empty() && error_ != 0) {
    why = ErrnoText(error_);
  }
  std::string what;
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> commit(commit_mutex_);
    if (state_ != State::kMaking) {
      // Abandoned: the ending's own line, if any, is the one said.
      interrupted = true;
    } else if (!why.empty()) {
      Discard();
      state_ = State::kLeft;
      what = "cannot write " + name_ + " (" + why + ")";
    } else if (std::string refused = PutInPlace(); !refused.empty()) {
      state_ = State::kLeft;
      what = "cannot replace " + name_ + " (" + refused + ")";
    } else {
      state_ = State::kInPlace;
    }
  }
  Close();
  if (interrupted) {
    return "the run was interrupted";
  }
  return what.empty() ? "" : what + "; it is left as it was";
}

void RenderTarget::Abandon() {
  std::lock_guard<std::mutex> commit(commit_mutex_);
  if (state_ == State::kMaking) {
    state_ = State::kAbandoned;
    Discard();
  }
}

bool RenderTarget::InPlace() {
  std::lock_guard<std::mutex> commit(commit_mutex_);
  return state_ == State::kInPlace && folder_ >= 0;
}

bool RenderEnding::Finish(const std::function<std::string()>& complete,
                          std::string* failure) {
  if (!finished_) {
    finished_ = true;
    result_ = complete();
  }
  if (!result_.empty()) {
    *failure = result_;
  }
  return result_.empty();
}

}  // namespace zorvelin
