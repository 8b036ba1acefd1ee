// The run's one-line messages on standard error as a stdio stream: nothing
// reaches standard error once a signal has begun the ending, and while the
// terminal is the screen the lines are written outside the console, where
// the console does not overwrite them.
#ifndef ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_
#define ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zorvelin {

class OutputGuard;
class TerminalScreen;

class DiagnosticsStream {
 public:
  // `screen` is the terminal's screen when standard error is that same
  // terminal, else null. Both must outlive the stream.
  DiagnosticsStream(OutputGuard& guard, TerminalScreen* screen);
  DiagnosticsStream(const DiagnosticsStream&) = delete;
  DiagnosticsStream& operator=(const DiagnosticsStream&) = delete;

  // Line-buffered; standard error itself when no stream could be made.
  std::FILE* stream() const { return stream_; }

  // What was written while the terminal was the screen and the console has
  // blanked or scrolled away since (a line that no device could be opened
  // or that it was lost, wiped by the last clear), to be written once more
  // after the hand-back; what still stands on the screen is not repeated.
  // Empties it. Any thread.
  std::string TakeErasedText();

 private:
  OutputGuard& guard_;
  TerminalScreen* screen_;
  std::FILE* stream_;
  // Each text written on the screen, with its ticket from the screen.
  struct ScreenText {
    int ticket;
    std::string text;
  };
  std::mutex screen_text_mutex_;
  std::vector<ScreenText> screen_texts_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_DIAGNOSTICS_STREAM_H_
