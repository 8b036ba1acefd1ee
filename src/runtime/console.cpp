#include "runtime/console.h"

#include <algorithm>

namespace zorvelin {

Console::Console(Screen& screen, ByteSink& out, bool stdout_is_console)
    : screen_(screen), out_(out) {
  state_.width = std::max(1, screen.columns());
  state_.height = std::max(2, screen.rows());
  state_.stdout_is_console = stdout_is_console;
}

void Console::TakeStart() {
  if (started_ || !state_.stdout_is_console) {
    return;
  }
  started_ = true;
  // Asked for only now, so that text written before the console's first
  // output (the NO87 echo) stays above it.
  MoveCursorTo(screen_.StartCursor());
}

void Console::MoveCursorTo(CellPosition at) {
  state_.cursor_row = std::clamp(at.row, 1, state_.height);
  state_.cursor_column = std::clamp(at.column, 1, state_.width);
  // The last row is the key line: output never goes there, so a cursor that
  // stands on it moves up a row and the view port scrolls before the next
  // character is written.
  if (state_.cursor_row == state_.height) {
    state_.cursor_row = state_.height - 1;
    if (state_.console_in_use) {
      ScrollUp();
    } else {
      state_.scroll_pending = true;
    }
  }
}

void Console::FollowOutsideText() {
  TakeStart();
  CellPosition now;
  if (state_.stdout_is_console && screen_.CursorMovedOutside(&now)) {
    MoveCursorTo(now);
  }
}

void Console::PrintText(std::string_view text) {
  FollowOutsideText();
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
    FollowOutsideText();
    FirstScreenWrite();
    NewLine();
  } else {
    out_.Write("\r\n");
    state_.output_column = 1;
  }
}

void Console::ClearScreen() {
  FollowOutsideText();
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
    FollowOutsideText();
    screen_.PlaceCursor({state_.cursor_row, state_.cursor_column});
    screen_.Flush();
  }
}

void Console::AfterRawOutput(std::string_view bytes) {
  // Before the console's first output the terminal's cursor is taken from
  // the terminal itself when it is needed.
  if (!state_.stdout_is_console || !started_) {
    return;
  }
  // The terminal writes raw output itself, wrapping at its last column and
  // scrolling the view port at its bottom row; the console's cursor follows
  // it so that later output, and the hand-back, stay below all of it.
  const int bottom = state_.height - 1;
  for (char c : bytes) {
    if (c == '\r') {
      state_.cursor_column = 1;
    } else if (c == '\n') {
      state_.cursor_row = std::min(state_.cursor_row + 1, bottom);
    } else {
      if (state_.cursor_column > state_.width) {
        state_.cursor_column = 1;
        state_.cursor_row = std::min(state_.cursor_row + 1, bottom);
      }
      ++state_.cursor_column;
    }
  }
  if (state_.console_in_use) {
    screen_.PlaceCursor({state_.cursor_row, state_.cursor_column});
    screen_.Flush();
  }
}

void Console::HandBack() {
  if (!state_.console_in_use) {
    return;
  }
  FollowOutsideText();
  screen_.SetScrollRegion(1, state_.height);
  // A cursor within a row goes to the start of the row below, so that what
  // the shell writes next overwrites nothing; the key line below the view
  // port is always there for it.
  CellPosition at{state_.cursor_row, 1};
  if (state_.cursor_column != 1) {
    at.row = std::min(state_.cursor_row + 1, state_.height);
  }
  screen_.ShowCursorAt(at);
  screen_.Flush();
}

}  // namespace zorvelin
