/*
 * Repeats write() on a shrinking view until it is empty or a lasting error ends it.
 */
#include "platform/terminal/output_guard.h"

#include <unistd.h>

#include <cerrno>

namespace zorvelin {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // A write may be partial: 3 of 10 bytes taken leaves 7 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace zorvelin
