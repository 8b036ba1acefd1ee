// Console output: the character-cell screen with its view port, key line and
// wrapping cursor, or, when standard output is redirected, a plain byte
// stream with CR LF line ends.
#ifndef ZORVELIN_RUNTIME_CONSOLE_H_
#define ZORVELIN_RUNTIME_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "runtime/screen.h"

namespace zorvelin {

// Where redirected output and the error report go: standard output in the
// program, a buffer in tests. Write failures are ignored.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

struct ConsoleState {
  int width = 80;
  int height = 25;
  int cursor_row = 1;
  int cursor_column = 1;
  bool stdout_is_console = true;
  int output_column = 1;
  bool console_in_use = false;
  bool scroll_pending = false;
};

class Console {
 public:
  // `screen` is the console (always there; a screen with no terminal behind
  // it simply shows nothing); `out` is standard output.
  Console(Screen& screen, ByteSink& out, bool stdout_is_console);

  void PrintText(std::string_view text);
  void PrintLine(std::string_view text);
  void ClearScreen();

  // The error report's own writes go straight to standard output; these keep
  // the console's cursor in step with them.
  void BeforeRawOutput();
  void AfterRawOutput(std::string_view bytes);
  // The hand-back at the end: whole scroll region, cursor shown at the
  // program's cursor, or at column 1 of the row below when it is within a
  // row.
  void HandBack();

  const ConsoleState& state() const { return state_; }

 private:
  void FitCheck(int length);
  void WriteRun(std::string_view text);
  void LineEnd();
  void WriteChar(char c);
  void NewLine();
  void ScrollUp();
  void FirstScreenWrite();
  // The cursor where the console starts, taken at its first output.
  void TakeStart();
  void MoveCursorTo(CellPosition at);
  void FollowOutsideText();

  Screen& screen_;
  ByteSink& out_;
  ConsoleState state_;
  bool started_ = false;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_CONSOLE_H_
