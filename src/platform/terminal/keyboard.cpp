#include "platform/terminal/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/terminal/cursor_report.h"
#include "platform/terminal/terminal_screen.h"

namespace zorvelin {

void Keyboard::WaitForKey() {
  // A report asked for long ago may still be coming: it is read whole
  // first, so that no part of it is left to answer the prompt.
  std::string format;
  if (screen_ != nullptr) {
    screen_->DropLateReports();
    format = screen_->ReportFormat();
  }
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
  for (;;) {
    char key;
    ssize_t got;
    while ((got = ::read(fd_, &key, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || format.empty() || key != format.front()) {
      break;
    }
    // The start of a report, or the Escape key: a report comes whole at
    // once, a key typed after Escape comes later. Keys after a whole report
    // stay in the input for the next read.
    ReportScanner scanner(format);
    scanner.Take(key);
    const int reports =
        ReadReports(fd_, scanner, 1,
                    std::chrono::steady_clock::now() + screen_->report_wait(),
                    /*keys_go_back=*/false);
    if (reports == 0 || !scanner.TakeOthers().empty()) {
      break;
    }
    // A whole report, however late: not a key.
  }
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace zorvelin
