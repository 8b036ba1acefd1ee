// The key prompt's one key, read from standard input with termios.
#ifndef ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_
#define ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_

namespace zorvelin {

// One key read from standard input for the prompt after an error report:
// keys typed before are discarded, the key is not echoed, the terminal's mode
// is restored afterwards (after a signal, the driver puts back the modes it
// found at the start). Ctrl-Z is a key like any other here.
class Keyboard {
 public:
  explicit Keyboard(int fd) : fd_(fd) {}
  // Discards waiting input and blocks until one key arrives (or input ends).
  void WaitForKey();

 private:
  int fd_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_KEYBOARD_H_
