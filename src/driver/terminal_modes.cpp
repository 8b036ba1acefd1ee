/*
 * Keeps the modes of two terminals and later writes each back only where it differs. Until Save
 * has read a terminal, Restore leaves it alone.
 */
#include "driver/terminal_modes.h"

#include <unistd.h>

#include <cstring>

namespace zorvelin {

void TerminalModes::Save(int stdin_fd, int screen_fd) {
  stdin_.Save(isatty(stdin_fd) ? stdin_fd : -1);
  screen_.Save(screen_fd);
}

void TerminalModes::Restore() const {
  stdin_.Restore();
  screen_.Restore();
}

void TerminalModes::Saved::Save(int which) {
  fd = which;
  valid = which >= 0 && tcgetattr(which, &mode) == 0;
}

void TerminalModes::Saved::Restore() const {
  // The terminal is the shell's while the job runs in the background.
  const pid_t foreground = valid ? tcgetpgrp(fd) : -1;
  if (foreground >= 0 && foreground != getpgrp()) {
    return;
  }
  // Zeroed as mode is, so that members tcgetattr leaves unset do not count as a difference.
  termios now{};
  if (valid &&
      (tcgetattr(fd, &now) != 0 || std::memcmp(&now, &mode, sizeof now) != 0)) {
    tcsetattr(fd, TCSANOW, &mode);
  }
}

}  // namespace zorvelin
