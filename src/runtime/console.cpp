#include "runtime/console.h"

#include <algorithm>

namespace zorvelin {

Console::Console(Screen& screen, ByteSink& out, bool stdout_is_console)
    : screen_(screen), out_(out) {
  state_.width = std::max(1, screen.columns());
  state_.height = std::max(2, screen.rows());
  state_.stdout_is_console = stdout_is_console;
  CellPosition start = screen.StartCursor();
  state_.cursor_row = std::clamp(start.row, 1, state_.height);
  state_.cursor_column = std::clamp(start.column, 1, state_.width);
  // The last row is the key line: output never goes there, so a cursor that
  // starts on it moves up a row and the view port scrolls before the first
  // character is written.
  if (state_.cursor_row == state_.height) {
    state_.cursor_row = state_.height - 1;
    state_.scroll_pending = true;
  }
}

void Console::PrintText(std::string_view text) {
  FitCheck(static_cast<int>(text.size()));
  WriteRun(text);
}

void Console::PrintLine(std::string_view text) {
  PrintText(text);
  LineEnd();
  screen_.Flush();
}

void Console::LineEnd() {
  if (state_.stdout_is_console) {
    FirstScreenWrite();
    NewLine();
  } else {
    out_.Write("\r\n");
    state_.output_column = 1;
  }
}

void Console::ClearScreen() {
  FirstScreenWrite();
  screen_.BlankRows(1, state_.height - 1);
  screen_.BlankRows(state_.height, state_.height);
  state_.cursor_row = 1;
  state_.cursor_column = 1;
  screen_.Flush();
}

void Console::FitCheck(int length) {
  int column =
      state_.stdout_is_console ? state_.cursor_column : state_.output_column;
  int cells_left = state_.width - (column - 1);
  if (length > cells_left && column > 1) {
    LineEnd();
  }
}

void Console::WriteRun(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (!state_.stdout_is_console) {
    // Redirected output does not wrap: the fit check alone keeps lines at
    // most W characters long when each text is.
    out_.Write(text);
    state_.output_column += static_cast<int>(text.size());
    return;
  }
  FirstScreenWrite();
  int cells_left = state_.width + 1 - state_.cursor_column;
  if (static_cast<int>(text.size()) <= cells_left) {
    // A text that fits on the rest of the row goes to the screen as one run;
    // the result is that of writing it character by character.
    screen_.WriteCells({state_.cursor_row, state_.cursor_column}, text);
    state_.cursor_column += static_cast<int>(text.size());
  } else {
    for (char c : text) {
      WriteChar(c);
    }
  }
  screen_.Flush();
}

void Console::WriteChar(char c) {
  if (state_.cursor_column == state_.width + 1) {
    NewLine();
  }
  screen_.WriteCells({state_.cursor_row, state_.cursor_column},
                     std::string_view(&c, 1));
  ++state_.cursor_column;
}

void Console::NewLine() {
  state_.cursor_column = 1;
  if (state_.cursor_row >= state_.height - 1) {
    state_.cursor_row = state_.height - 1;
    ScrollUp();
  } else {
    ++state_.cursor_row;
  }
}

void Console::ScrollUp() { screen_.ScrollUp(1, state_.height - 1); }

void Console::FirstScreenWrite() {
  if (state_.console_in_use) {
    return;
  }
  state_.console_in_use = true;
  screen_.SetScrollRegion(1, state_.height - 1);
  screen_.HideCursor();
  if (state_.scroll_pending) {
    state_.scroll_pending = false;
    ScrollUp();
  }
}

void Console::BeforeRawOutput() {
  // Until the program has written to the screen the terminal's cursor is
  // still where the shell left it, which is where raw output belongs.
  if (state_.stdout_is_console && state_.console_in_use) {
    screen_.PlaceCursor({state_.cursor_row, state_.cursor_column});
    screen_.Flush();
  }
}

void Console::AfterRawLineEnd() {
  state_.cursor_column = 1;
  if (state_.cursor_row < state_.height - 1) {
    ++state_.cursor_row;
  }
}

void Console::HandBack() {
  if (!state_.console_in_use) {
    return;
  }
  screen_.SetScrollRegion(1, state_.height);
  int column = std::min(state_.cursor_column, state_.width);
  screen_.ShowCursorAt({state_.cursor_row, column});
  screen_.Flush();
}

}  // namespace zorvelin
