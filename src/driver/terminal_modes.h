// The terminal modes as the program found them at start, put back on every
// way out, signals and the divide-error handler included, so they are kept
// where a signal handler can reach them.
#ifndef ZORVELIN_DRIVER_TERMINAL_MODES_H_
#define ZORVELIN_DRIVER_TERMINAL_MODES_H_

#include <termios.h>

namespace zorvelin {

class TerminalModes {
 public:
  // Reads the modes of standard input (when it is a terminal) and of the
  // screen's terminal `screen_fd` (-1: none). Nothing is changed here.
  void Save(int stdin_fd, int screen_fd);
  // Puts back what was found where something (the console device in raw
  // mode) has changed it. A terminal whose modes are as found is not
  // touched: a background job must not change (nor be stopped by) a
  // terminal it never took, nor one whose foreground is another job's.
  // Async-signal-safe: tcgetpgrp, tcgetattr and tcsetattr are.
  void Restore() const;

 private:
  struct Saved {
    int fd = -1;
    termios mode{};
    bool valid = false;
    void Save(int which);
    void Restore() const;
  };
  Saved stdin_;
  Saved screen_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_TERMINAL_MODES_H_
