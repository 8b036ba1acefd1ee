#include "platform/terminal/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zorvelin {

void Keyboard::WaitForKey() {
  termios saved{};
  if (tcgetattr(fd_, &saved) != 0) {
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z answers the prompt instead of stopping the program.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  tcsetattr(fd_, TCSANOW, &raw);
  // Keys typed while the tune played must not answer the prompt.
  tcflush(fd_, TCIFLUSH);
  char key;
  while (::read(fd_, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace zorvelin
