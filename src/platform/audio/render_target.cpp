#include "platform/audio/render_target.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace zorvelin {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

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

// Opens a new file in `folder` named after `base`, with the mode a new file
// gets (0666 less the umask). The descriptor, or -1 with errno set.
int CreateBeside(const std::string& folder, const std::string& base,
                 std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + "/." + base + "." + RandomSuffix() + ".part";
    const int fd =
        ::open(name->c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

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
      return std::unique_ptr<RenderTarget>(
          new RenderTarget(fd, path, path, ""));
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
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                          : target.substr(0, slash);
  const std::string base =
      slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary;
  const int fd = CreateBeside(folder == "/" ? "" : folder, base, &temporary);
  if (fd < 0) {
    *reason = "cannot create a file in " + folder + ": " + ErrnoText(errno);
    return nullptr;
  }
  return std::unique_ptr<RenderTarget>(
      new RenderTarget(fd, path, target, temporary));
}

RenderTarget::RenderTarget(int fd, std::string name, std::string target,
                           std::string temporary)
    : fd_(fd),
      name_(std::move(name)),
      target_(std::move(target)),
      temporary_(std::move(temporary)) {}

RenderTarget::~RenderTarget() {
  if (!done_) {
    Abandon();
  }
  Close();
}

void RenderTarget::Fail(int err) {
  if (error_ == 0) {
    error_ = err;
  }
}

void RenderTarget::Close() {
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
    Fail(errno);
  }
  fd_ = -1;
}

std::size_t RenderTarget::Write(const void* bytes, std::size_t size) {
  const char* from = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (error_ == 0 && done < size) {
    const ssize_t wrote = ::write(fd_, from + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      Fail(wrote < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

std::string RenderTarget::Complete(const std::string& failure) {
  done_ = true;
  // A file that is to replace another must be on the disk in full before
  // the rename.
  if (!temporary_.empty() && fd_ >= 0 && ::fsync(fd_) != 0) {
    Fail(errno);
  }
  Close();
  std::string why = failure;
  if (why.empty() && error_ != 0) {
    why = ErrnoText(error_);
  }
  if (temporary_.empty()) {
    return why.empty() ? "" : "cannot write " + name_ + " (" + why + ")";
  }
  if (why.empty() && ::rename(temporary_.c_str(), target_.c_str()) == 0) {
    return "";
  }
  const std::string what =
      why.empty() ? "cannot replace " + name_ + " (" + ErrnoText(errno) + ")"
                  : "cannot write " + name_ + " (" + why + ")";
  ::unlink(temporary_.c_str());
  return what + "; it is left as it was";
}

void RenderTarget::Abandon() {
  done_ = true;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

}  // namespace zorvelin
