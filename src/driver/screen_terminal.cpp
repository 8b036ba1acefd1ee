/*
 * Finds the screen's terminal through standard output and compares terminals by device number.
 */
#include "driver/screen_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvelin {

int OpenScreenTerminal() {
  if (!isatty(STDOUT_FILENO)) {
    return -1;
  }
  const char* name = ttyname(STDOUT_FILENO);
  // O_NOCTTY keeps the open from making this the controlling terminal.
  int fd = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  return fd >= 0 ? fd : STDOUT_FILENO;
}

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 &&
         fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

}  // namespace zorvelin
