#include "platform/terminal/terminal_screen.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/terminal/cursor_report.h"
#include "platform/terminal/terminfo.h"

namespace zorvelin {

namespace {

// A cursor report that has not come within this long of being asked for is
// not waited for any more when the terminal is handed back.
constexpr auto kLateReportLimit = std::chrono::milliseconds(500);

// The terminal's rows as it stands now, which a resize since the start may
// have changed; `rows` when it cannot tell.
int RowsNow(int fd, int rows) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    return size.ws_row;
  }
  return rows;
}

// Non-canonical, no echo, reads that return at once: for the cursor report.
bool Unbuffered(int fd, termios& saved) {
  if (tcgetattr(fd, &saved) != 0) {
    return false;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// Reads bytes into `answer` until `last` arrives or, once `deadline` has
// passed, nothing more is there; true when `last` came.
bool ReadUntil(int fd, char last,
               std::chrono::steady_clock::time_point deadline,
               std::string& answer) {
  for (;;) {
    // Past the deadline, what has already come is still read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1,
                       static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != 1) {
      return false;
    }
    answer.push_back(c);
    if (c == last) {
      return true;
    }
  }
}

// The byte that ends a report of format `u6`.
char ReportEnd(std::string_view format) {
  return format.empty() ? 'R' : format.back();
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::Open(
    int fd, OutputGate& gate, std::chrono::milliseconds report_wait) {
  if (!::isatty(fd)) {
    return nullptr;
  }
  if (!terminfo::Setup(fd)) {
    return nullptr;
  }
  // The console addresses every cell and scrolls only its view port; a
  // terminal that cannot do both gets plain lines instead.
  if (terminfo::String("cup") == nullptr ||
      terminfo::String("csr") == nullptr) {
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
  return std::unique_ptr<TerminalScreen>(
      new TerminalScreen(fd, gate, columns, rows, report_wait));
}

TerminalScreen::TerminalScreen(int fd, OutputGate& gate, int columns, int rows,
                               std::chrono::milliseconds report_wait)
    : fd_(fd),
      gate_(gate),
      columns_(columns),
      rows_(rows),
      report_wait_(report_wait) {}

TerminalScreen::~TerminalScreen() {
  auto lock = gate_.Lock();
  if (!gate_.shut()) {
    FlushLocked();
  }
}

std::optional<CellPosition> TerminalScreen::QueryCursorLocked() const {
  const char* ask = terminfo::String("u7");
  const char* format = terminfo::String("u6");
  if (ask == nullptr || format == nullptr) {
    return std::nullopt;
  }
  termios saved{};
  if (!Unbuffered(fd_, saved)) {
    return std::nullopt;
  }
  std::string request;
  terminfo::Append(request, ask);
  WriteAll(fd_, request);
  report_asked_ = std::chrono::steady_clock::now();
  std::string answer;
  const bool complete =
      ReadUntil(fd_, ReportEnd(format), report_asked_ + report_wait_, answer);
  report_late_ = !complete;
  tcsetattr(fd_, TCSANOW, &saved);
  if (!complete) {
    return std::nullopt;
  }
  // Keys typed just before the report come ahead of it.
  std::size_t escape = answer.rfind('\x1b');
  return ParseCursorReport(format,
                           std::string_view(answer).substr(
                               escape == std::string::npos ? 0 : escape));
}

void TerminalScreen::DropLateReportLocked() {
  if (!report_late_) {
    return;
  }
  report_late_ = false;
  const char* format = terminfo::String("u6");
  termios saved{};
  if (!Unbuffered(fd_, saved)) {
    return;
  }
  std::string ignored;
  ReadUntil(fd_, ReportEnd(format != nullptr ? format : ""),
            report_asked_ + kLateReportLimit, ignored);
  tcsetattr(fd_, TCSANOW, &saved);
}

CellPosition TerminalScreen::StartCursor() const {
  if (!start_cursor_) {
    auto lock = gate_.Lock();
    // A terminal that does not answer is taken to have the cursor on its
    // bottom row.
    CellPosition start{rows_, 1};
    if (!gate_.shut()) {
      start = QueryCursorLocked().value_or(start);
    }
    start.row = std::min(start.row, rows_);
    start.column = std::min(start.column, columns_);
    start_cursor_ = start;
  }
  return *start_cursor_;
}

void TerminalScreen::Emit(std::string_view bytes) { pending_.append(bytes); }

void TerminalScreen::Put(const char* capability) {
  terminfo::Append(pending_, capability);
}

void TerminalScreen::MoveTo(CellPosition at) {
  terminfo::Append(pending_, terminfo::String("cup"), at.row - 1,
                   at.column - 1);
  cursor_ = at;
}

void TerminalScreen::WriteCells(CellPosition at, std::string_view text) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  MoveTo(at);
  Emit(text);
  cursor_.column += static_cast<int>(text.size());
}

void TerminalScreen::ScrollUp(int top, int bottom) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  // A line feed on the bottom row of the scroll region scrolls just that
  // region, leaving the key line below it alone.
  terminfo::Append(pending_, terminfo::String("csr"), top - 1, bottom - 1);
  MoveTo({bottom, 1});
  const char* index = terminfo::String("ind");
  Put(index != nullptr ? index : "\n");
}

void TerminalScreen::BlankRows(int top, int bottom) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  const char* erase_line = terminfo::String("el");
  for (int row = top; row <= bottom; ++row) {
    MoveTo({row, 1});
    if (erase_line != nullptr) {
      Put(erase_line);
    } else {
      Emit(std::string(static_cast<std::size_t>(columns_ - 1), ' '));
      MoveTo({row, 1});
    }
  }
}

void TerminalScreen::SetScrollRegion(int top, int bottom) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  taken_ = true;
  SetScrollRegionLocked(top, bottom);
}

void TerminalScreen::SetScrollRegionLocked(int top, int bottom) {
  // The whole screen, as the hand-back asks for it, is the whole of the
  // terminal as it is now: a region of the starting size would leave a
  // terminal that has grown since scrolling only its upper part.
  if (top == 1 && bottom == rows_) {
    bottom = RowsNow(fd_, rows_);
  }
  terminfo::Append(pending_, terminfo::String("csr"), top - 1, bottom - 1);
}

void TerminalScreen::HideCursor() {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  taken_ = true;
  Put(terminfo::String("civis"));
  QuietModeLocked();
}

void TerminalScreen::QuietModeLocked() {
  if (!mode_saved_ && !gate_.shut() && tcgetattr(fd_, &saved_mode_) == 0) {
    mode_saved_ = true;
    termios quiet = saved_mode_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &quiet);
  }
}

void TerminalScreen::ShowCursorAt(CellPosition at) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  MoveTo(at);
  ShowCursorLocked();
  DropLateReportLocked();
  handed_back_ = true;
}

void TerminalScreen::ShowCursorLocked() {
  Put(terminfo::String("cnorm"));
  FlushLocked();
  RestoreModeLocked();
}

void TerminalScreen::PlaceCursor(CellPosition at) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  if (at.column <= columns_) {
    MoveTo(at);
  } else {
    // Just past the last column, where only the terminal's own writing
    // can put the cursor.
    cursor_ = at;
  }
}

void TerminalScreen::Flush() {
  auto lock = gate_.Lock();
  FlushLocked();
}

void TerminalScreen::FlushLocked() {
  if (gate_.shut()) {
    pending_.clear();
    return;
  }
  WriteAll(fd_, pending_);
  pending_.clear();
  sent_cursor_ = cursor_;
}

bool TerminalScreen::CursorMovedOutside(CellPosition* now) {
  auto lock = gate_.Lock();
  if (!moved_outside_) {
    return false;
  }
  *now = *moved_outside_;
  moved_outside_.reset();
  return true;
}

CellPosition TerminalScreen::BelowLastOutput() const {
  if (sent_cursor_.column == 1) {
    return sent_cursor_;
  }
  return {sent_cursor_.row + 1, 1};
}

void TerminalScreen::WriteOutside(int fd, std::string_view bytes) {
  auto lock = gate_.Lock();
  if (gate_.shut()) {
    return;
  }
  if (taken_ && !handed_back_) {
    // The text gets a row of its own in the view port, below everything
    // the console has shown.
    FlushLocked();
    CellPosition at = BelowLastOutput();
    if (at.row >= rows_) {
      MoveTo({rows_ - 1, 1});
      const char* index = terminfo::String("ind");
      Put(index != nullptr ? index : "\n");
    } else {
      MoveTo(at);
    }
    FlushLocked();
  }
  WriteAll(fd, bytes);
  if (start_cursor_ && !handed_back_) {
    // The console goes on from where the text has left the cursor.
    std::optional<CellPosition> now = QueryCursorLocked();
    if (!now) {
      now = CellPosition{rows_, 1};
    }
    now->row = std::min(now->row, rows_);
    now->column = std::min(now->column, columns_);
    moved_outside_ = now;
    cursor_ = *now;
    sent_cursor_ = *now;
  }
}

void TerminalScreen::HandBackLocked() {
  if (!taken_ || handed_back_) {
    DropLateReportLocked();
    return;
  }
  // What was not sent yet is not shown: the program's output ends with what
  // the terminal has.
  pending_.clear();
  CellPosition at = BelowLastOutput();
  const int rows_now = RowsNow(fd_, rows_);
  SetScrollRegionLocked(1, rows_);
  if (at.row > rows_now) {
    MoveTo({rows_now, 1});
    const char* index = terminfo::String("ind");
    Put(index != nullptr ? index : "\n");
  } else {
    MoveTo(at);
  }
  Put(terminfo::String("cnorm"));
  WriteAll(fd_, pending_);
  pending_.clear();
  RestoreModeLocked();
  DropLateReportLocked();
  handed_back_ = true;
}

void TerminalScreen::ResumeLocked() {
  if (!taken_ || !handed_back_) {
    return;
  }
  handed_back_ = false;
  QuietModeLocked();
  // The shell has written since the stop: the console goes on from where
  // its cursor is now, in the terminal's present size.
  CellPosition now = QueryCursorLocked().value_or(CellPosition{rows_, 1});
  now.row = std::min(now.row, rows_);
  now.column = std::min(now.column, columns_);
  moved_outside_ = now;
  SetScrollRegionLocked(1, rows_ - 1);
  Put(terminfo::String("civis"));
  MoveTo(now);
  WriteAll(fd_, pending_);
  pending_.clear();
  sent_cursor_ = cursor_;
}

void TerminalScreen::ReleaseLocked() { DropLateReportLocked(); }

void TerminalScreen::RestoreModeLocked() {
  if (mode_saved_) {
    tcsetattr(fd_, TCSANOW, &saved_mode_);
    mode_saved_ = false;
  }
}

}  // namespace zorvelin
