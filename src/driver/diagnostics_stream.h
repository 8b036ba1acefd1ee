// The run's one-line messages on standard error as a stdio stream: nothing
// reaches standard error once a signal has begun the ending, and while the
// terminal is the screen the lines are written outside the console, where
// the console does not overwrite them.
#ifndef ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_
#define ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_

#include <cstdio>
#include <mutex>
#include <string>

namespace zorvelin {

class OutputGate;
class TerminalScreen;

class DiagnosticsStream {
 public:
  // `screen` is the terminal's screen when standard error is that same
  // terminal, else null. Both must outlive the stream.
  DiagnosticsStream(OutputGate& gate, TerminalScreen* screen);
  DiagnosticsStream(const DiagnosticsStream&) = delete;
  DiagnosticsStream& operator=(const DiagnosticsStream&) = delete;

  // Line-buffered; standard error itself when no stream could be made.
  std::FILE* stream() const { return stream_; }

  // What was written while the terminal was the screen, which the screen's
  // last clear may have wiped away (a line that no device could be opened
  // or that it was lost), to be written once more after the hand-back;
  // empties it. Any thread.
  std::string TakeScreenText();

 private:
  OutputGate& gate_;
  TerminalScreen* screen_;
  std::FILE* stream_;
  std::mutex screen_text_mutex_;
  std::string screen_text_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_
