// The key prompt's one key, read from standard input with termios; a cursor
// position report that arrives meanwhile is not a key.
#ifndef ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_
#define ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_

namespace zorvelin {

class TerminalScreen;

// One key read from standard input for the prompt after an error report:
// keys typed before are discarded, the key is not echoed, the terminal's mode
// is restored afterwards (after a signal, the driver puts back the modes it
// found at the start). Ctrl-Z is a key like any other here.
class Keyboard {
 public:
  // `screen`: the screen on the same terminal, whose cursor reports may
  // still be on their way (null when there is none).
  explicit Keyboard(int fd, TerminalScreen* screen = nullptr)
      : fd_(fd), screen_(screen) {}
  // Discards waiting input and blocks until one key arrives (or input ends).
  void WaitForKey();

 private:
  int fd_;
  TerminalScreen* screen_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_
