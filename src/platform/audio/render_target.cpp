/*
 * Writes a render beside its target and swaps it in at the end, so a failed run leaves the earlier
 * file alone. Open settles the path and Create makes the new file, unnamed if possible and else
 * hidden. Write fills it and keeps the first errno in error_, by which Complete chooses between
 * Discard and PutInPlace. Steps in the folder go through folder_, and fd_ must stay open until the
 * file is linked or discarded. RenderEnding lets either the finish or the interrupt decide the
 * outcome, not both.
 */
#include "platform/audio/render_target.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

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

}  // namespace

std::unique_ptr<RenderTarget> RenderTarget::Open(const std::string& path,
                                                 bool extension_known,
                                                 std::string* reason) {
  std::string target = path;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *reason = "it is a directory";
      return nullptr;
    }
    if (IsNullDevice(status)) {
      // Rendering for nothing but the time it takes: any name will do.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        *reason = ErrnoText(errno);
        return nullptr;
      }
      return std::unique_ptr<RenderTarget>(new RenderTarget(fd, path));
    }
    if (!S_ISREG(status.st_mode)) {
      *reason = "it is not a regular file";
      return nullptr;
    }
    // A link is followed: the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      *reason = ErrnoText(errno);
      return nullptr;
    }
    target = resolved;
  } else if (errno != ENOENT) {
    *reason = ErrnoText(errno);
    return nullptr;
  }
  if (!extension_known) {
    *reason = std::string("the name does not end in ") + kRenderExtensions;
    return nullptr;
  }
  // Create splits at the last slash and relies on there being one: "song.wav" run from /home/me
  // becomes "/home/me/song.wav".
  if (!target.starts_with('/')) {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) {
      *reason = ErrnoText(errno);
      return nullptr;
    }
    target = std::string(here) + "/" + target;
  }
  std::unique_ptr<RenderTarget> made(new RenderTarget(-1, path));
  if (!made->Create(target, reason)) {
    return nullptr;
  }
  return made;
}

RenderTarget::RenderTarget(int fd, std::string name)
    : fd_(fd), name_(std::move(name)) {}

RenderTarget::~RenderTarget() {
  // Abandon comes before Close because Discard compares the hidden name with the open fd_; with
  // fd_ closed the name would stay behind.
  if (!done_) {
    Abandon();
  }
  Close();
  if (folder_ >= 0) {
    ::close(folder_);
  }
}

bool RenderTarget::Create(const std::string& target, std::string* reason) {
  const auto slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  base_ = target.substr(slash + 1);
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
    // A file system without unnamed files: one of ours, named so that it
    // fits whatever name the target has.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      hidden_ = HiddenName();
      fd_ = ::openat(folder_, hidden_.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd_ < 0 && errno != EEXIST) {
        break;
      }
    }
  }
  if (fd_ < 0) {
    *reason = "cannot create a file in " + folder + ": " + ErrnoText(errno);
    hidden_.clear();
    done_ = true;
    return false;
  }
  return true;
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
  // AT_EMPTY_PATH wants CAP_DAC_READ_SEARCH; the descriptor's entry in
  // /proc names the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Device and inode number together identify a file. AT_SYMLINK_NOFOLLOW looks at the entry itself,
// so a link to our file under that name does not pass.
bool RenderTarget::HiddenIsOurs() const {
  struct stat named {};
  struct stat open {};
  return !hidden_.empty() &&
         ::fstatat(folder_, hidden_.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         ::fstat(fd_, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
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
  done_ = true;
  if (folder_ < 0) {
    Close();
    std::string why = failure;
    if (why.empty() && error_ != 0) {
      why = ErrnoText(error_);
    }
    return why.empty() ? "" : "cannot write " + name_ + " (" + why + ")";
  }
  // A file that is to replace another must be on the disk in full first.
  if (fd_ >= 0 && ::fsync(fd_) != 0) {
    Fail(errno);
  }
  std::string why = failure;
  if (why.empty() && error_ != 0) {
    why = ErrnoText(error_);
  }
  std::string what;
  if (!why.empty()) {
    Discard();
    what = "cannot write " + name_ + " (" + why + ")";
  } else if (std::string refused = PutInPlace(); !refused.empty()) {
    what = "cannot replace " + name_ + " (" + refused + ")";
  }
  // Not earlier: PutInPlace links through fd_ and compares its inode, as does Discard.
  Close();
  return what.empty() ? "" : what + "; it is left as it was";
}

void RenderTarget::Abandon() {
  done_ = true;
  Discard();
}

bool RenderEnding::Finish(const std::function<std::string()>& complete,
                          std::string* failure) {
  std::lock_guard<std::mutex> ending(mutex_);
  if (!ended_) {
    ended_ = true;
    // Runs with the mutex held, so an interrupt arriving now waits until the render is in place or
    // refused. complete must not call back into this object, or it would deadlock. A second Finish
    // gets the stored result.
    result_ = complete();
  }
  if (!result_.empty()) {
    *failure = result_;
  }
  return result_.empty();
}

void RenderEnding::Abandon(RenderTarget& target) {
  std::lock_guard<std::mutex> ending(mutex_);
  if (!ended_) {
    ended_ = true;
    // A later Finish returns this line without running complete, so nothing is put in place after
    // the new file was dropped.
    result_ = "the run was interrupted";
    target.Abandon();
  }
}

}  // namespace zorvelin
