// Preloaded (LD_PRELOAD) into the programs by the render tests, to show at
// will what this machine does only by chance or not at all: an older
// kernel, which refuses linkat with AT_EMPTY_PATH to a caller without
// CAP_DAC_READ_SEARCH, and a slow disk, at the flush and at the commit.
// Told by the environment:
//   ZORVELIN_SHIM_NO_EMPTY_PATH=1  linkat with AT_EMPTY_PATH fails (ENOENT)
//   ZORVELIN_SHIM_SLOW_FSYNC=PATH  fsync makes the file PATH, then waits 2 s
//                                  before it flushes
//   ZORVELIN_SHIM_SLOW_COMMIT=PATH a linkat or renameat that succeeds makes
//                                  the file PATH, then waits 2 s to return
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Makes the file that `variable` names, if set, and waits 2 s: the test
// that waits for the file signals the run in the middle of the call.
void MarkAndWait(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) {
    return;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
  }
  timespec wait{2, 0};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int linkat(int from_folder, const char* from, int to_folder,
                      const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 &&
      std::getenv("ZORVELIN_SHIM_NO_EMPTY_PATH") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  static const auto real =
      Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int result = real(from_folder, from, to_folder, to, flags);
  if (result == 0) {
    MarkAndWait("ZORVELIN_SHIM_SLOW_COMMIT");
  }
  return result;
}

extern "C" int renameat(int from_folder, const char* from, int to_folder,
                        const char* to) {
  static const auto real =
      Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = real(from_folder, from, to_folder, to);
  if (result == 0) {
    MarkAndWait("ZORVELIN_SHIM_SLOW_COMMIT");
  }
  return result;
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  MarkAndWait("ZORVELIN_SHIM_SLOW_FSYNC");
  return real(fd);
}
