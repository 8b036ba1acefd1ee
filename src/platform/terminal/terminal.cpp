/*
 * Draws on a terminal by gathering terminfo sequences and text in pending_, which goes out in one
 * piece when flushed. Open measures the terminal and asks it for the cursor's position before
 * handing out the screen. The public drawing methods take mutex_ themselves, while the helpers
 * ending in Locked expect it to be held already. Hiding the cursor also turns echo off, and
 * showing it sends the buffer and then restores the saved mode. The key prompt at the end switches
 * the terminal's mode for itself and puts it back.
 */
#include "platform/terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/terminal/terminfo.h"

namespace zorvelin {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

// The terminal's rows as it stands now, which a resize since the start may
// have changed; `rows` when it cannot tell.
int RowsNow(int fd, int rows) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    return size.ws_row;
  }
  return rows;
}

// Asks the terminal where its cursor is. A terminal that does not answer
// within `wait` is taken to have the cursor on its bottom row.
CellPosition QueryCursor(int fd, int rows, std::chrono::milliseconds wait) {
  CellPosition bottom{rows, 1};
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    return bottom;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Reads return at once, so the waiting is left to poll and its deadline.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    return bottom;
  }
  WriteAll(fd, "\x1b[6n");
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool complete = false;
  while (!complete) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd poll_fd{fd, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      break;
    }
    char c;
    if (::read(fd, &c, 1) != 1) {
      break;
    }
    answer.push_back(c);
    complete = c == 'R';
  }
  tcsetattr(fd, TCSANOW, &saved);
  int row = 0;
  int column = 0;
  // Searching from the end skips keys typed before the report: in "\x1b[A\x1b[12;5R" the arrow key
  // is passed over and the result is row 12, column 5.
  std::size_t escape = answer.rfind("\x1b[");
  if (!complete || escape == std::string::npos ||
      std::sscanf(answer.c_str() + escape, "\x1b[%d;%dR", &row, &column) != 2 ||
      row < 1 || column < 1) {
    return bottom;
  }
  return {row, column};
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::Open(
    int fd, std::chrono::milliseconds report_wait) {
  if (!::isatty(fd)) {
    return nullptr;
  }
  if (!terminfo::Setup(fd)) {
    return nullptr;
  }
  int columns = 0;
  int rows = 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = terminfo::Number("cols");
    rows = terminfo::Number("lines");
  }
  if (columns <= 0 || rows <= 1) {
    columns = 80;
    rows = 25;
  }
  auto screen =
      std::unique_ptr<TerminalScreen>(new TerminalScreen(fd, columns, rows));
  CellPosition start = QueryCursor(fd, rows, report_wait);
  // The report can lie outside the size in use: row 40 becomes 25 when the size fell back to 80 by
  // 25.
  start.row = std::min(start.row, rows);
  start.column = std::min(start.column, columns);
  screen->start_cursor_ = start;
  return screen;
}

TerminalScreen::TerminalScreen(int fd, int columns, int rows)
    : fd_(fd), columns_(columns), rows_(rows) {}

TerminalScreen::~TerminalScreen() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

// Emit, Put and MoveTo only add to pending_ and take no lock; their callers hold mutex_.
void TerminalScreen::Emit(std::string_view bytes) { pending_.append(bytes); }

void TerminalScreen::Put(const char* capability) {
  terminfo::Append(pending_, capability);
}

// Cells count from 1 but cup's parameters from 0, so row 5, column 10 is sent as 4 and 9.
void TerminalScreen::MoveTo(CellPosition at) {
  terminfo::Append(pending_, terminfo::String("cup"), at.row - 1,
                   at.column - 1);
}

void TerminalScreen::WriteCells(CellPosition at, std::string_view text) {
  std::lock_guard lock(mutex_);
  MoveTo(at);
  Emit(text);
}

void TerminalScreen::ScrollUp(int top, int bottom) {
  std::lock_guard lock(mutex_);
  // A line feed on the bottom row of the scroll region scrolls just that
  // region, leaving the key line below it alone.
  const char* csr = terminfo::String("csr");
  // For rows 1 to 24 csr gets 0 and 23, and the line feed then comes on row 24. The region stays
  // set afterwards.
  if (csr != nullptr) {
    terminfo::Append(pending_, csr, top - 1, bottom - 1);
  }
  MoveTo({bottom, 1});
  const char* index = terminfo::String("ind");
  Put(index != nullptr ? index : "\n");
}

void TerminalScreen::BlankRows(int top, int bottom) {
  std::lock_guard lock(mutex_);
  const char* erase_line = terminfo::String("el");
  for (int row = top; row <= bottom; ++row) {
    MoveTo({row, 1});
    if (erase_line != nullptr) {
      Put(erase_line);
    } else {
      // One column short, because on many terminals filling the last cell of the bottom row
      // scrolls the screen.
      Emit(std::string(static_cast<std::size_t>(columns_ - 1), ' '));
    }
  }
}

void TerminalScreen::SetScrollRegion(int top, int bottom) {
  std::lock_guard lock(mutex_);
  SetScrollRegionLocked(top, bottom);
}

void TerminalScreen::SetScrollRegionLocked(int top, int bottom) {
  const char* csr = terminfo::String("csr");
  if (csr != nullptr) {
    // The whole screen, as the hand-back asks for it, is the whole of the
    // terminal as it is now: a region of the starting size would leave a
    // terminal that has grown since scrolling only its upper part.
    if (top == 1 && bottom == rows_) {
      // A terminal started with 24 rows and since grown to 40 gets 0 and 39 here, not 0 and 23.
      bottom = RowsNow(fd_, rows_);
    }
    terminfo::Append(pending_, csr, top - 1, bottom - 1);
  }
}

void TerminalScreen::HideCursor() {
  std::lock_guard lock(mutex_);
  Put(terminfo::String("civis"));
  // The mode is saved only on the first hide. A second one would save the mode with echo already
  // off, and showing the cursor would then leave the terminal without echo.
  if (!mode_saved_ && tcgetattr(fd_, &saved_mode_) == 0) {
    mode_saved_ = true;
    termios quiet = saved_mode_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &quiet);
  }
}

void TerminalScreen::ShowCursorAt(CellPosition at) {
  std::lock_guard lock(mutex_);
  MoveTo(at);
  ShowCursorLocked();
}

// Sends everything pending, the cursor sequence last, before echo comes back. Needs mutex_ held;
// without a saved mode the restoring step does nothing.
void TerminalScreen::ShowCursorLocked() {
  Put(terminfo::String("cnorm"));
  FlushLocked();
  RestoreModeLocked();
}

void TerminalScreen::PlaceCursor(CellPosition at) {
  std::lock_guard lock(mutex_);
  MoveTo(at);
}

void TerminalScreen::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void TerminalScreen::FlushLocked() {
  WriteAll(fd_, pending_);
  pending_.clear();
}

// Throws away drawing not yet sent, so that only the sequences for the full scroll region and the
// visible cursor go out before the mode is restored. It takes mutex_, so the caller must not hold
// it.
void TerminalScreen::EmergencyHandBack() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  SetScrollRegionLocked(1, rows_);
  ShowCursorLocked();
}

void TerminalScreen::RestoreModeLocked() {
  if (mode_saved_) {
    tcsetattr(fd_, TCSANOW, &saved_mode_);
    // Lets the next HideCursor save the mode afresh, with any change made in between.
    mode_saved_ = false;
  }
}

// Returns at once if `fd_` has no terminal mode to read. ISIG is left as it was, so where it is
// on, Ctrl-C still raises its signal instead of counting as a key.
void Keyboard::WaitForKey() {
  termios saved{};
  if (tcgetattr(fd_, &saved) != 0) {
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd_, TCSANOW, &raw);
  // Keys typed while the tune played must not answer the prompt.
  tcflush(fd_, TCIFLUSH);
  char key;
  // Only an interrupted read is tried again; end of input or another error ends the wait as a key
  // does.
  while (::read(fd_, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace zorvelin
