#include "driver/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvelin {

void OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number is taken, and all below it are open.
      const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
      if (opened >= 0 && opened != fd) {
        ::close(opened);
      }
    }
  }
}

}  // namespace zorvelin
