#include "platform/terminal/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/terminal/cursor_report.h"
#include "platform/terminal/terminfo.h"

namespace zorvelin {

namespace {

// Later reports are waited for three times as long as the first took, but
// never less than the shortest wait nor more than the first wait; a late
// report is still read and dropped this long after its wait.
constexpr auto kShortestReportWait = std::chrono::milliseconds(100);
constexpr auto kLateReportGrace = std::chrono::milliseconds(500);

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

// Whether keys typed ahead wait to be read on `fd`.
bool KeysWaiting(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0;
}

// Whether the process has CAP_SYS_ADMIN (bit 21 of the effective set).
bool SystemAdministrator() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return false;
  }
  char line[256];
  unsigned long long effective = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "CapEff: %llx", &effective) == 1) {
      break;
    }
  }
  std::fclose(status);
  return (effective & (1ULL << 21)) != 0;
}

// Whether the kernel refuses to put bytes into the input of the terminal
// on `fd` (TIOCSTI): without CAP_SYS_ADMIN it takes them only for the
// process's controlling terminal, and Linux 6.2 and later may forbid it
// altogether (dev.tty.legacy_tiocsti = 0).
bool PutBackForbidden(int fd) {
  if (SystemAdministrator()) {
    return false;
  }
  if (std::FILE* setting =
          std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r")) {
    const int allowed = std::fgetc(setting);
    std::fclose(setting);
    if (allowed == '0') {
      return true;
    }
  }
  const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (controlling < 0) {
    return true;
  }
  struct stat ours {};
  struct stat given {};
  const bool same = ::fstat(controlling, &ours) == 0 &&
                    ::fstat(fd, &given) == 0 && ours.st_rdev == given.st_rdev;
  ::close(controlling);
  return !same;
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::Open(
    int fd, OutputGuard& guard, std::chrono::milliseconds first_report_wait,
    int fewest_cells) {
  if (!::isatty(fd)) {
    return nullptr;
  }
  // A job in the background writes as redirected output does: it must not
  // clear the screen under the shell nor change its modes.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground >= 0 && foreground != getpgrp()) {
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
  // On a smaller one a line wraps within a view port too short for it and
  // scrolls its own start away ("Done playing." as "ng.e playi" on 10x2).
  if (columns * (rows - 2) < fewest_cells) {
    return nullptr;
  }
  return std::unique_ptr<TerminalScreen>(
      new TerminalScreen(fd, guard, columns, rows, first_report_wait));
}

TerminalScreen::TerminalScreen(int fd, OutputGuard& guard, int columns,
                               int rows,
                               std::chrono::milliseconds first_report_wait)
    : fd_(fd),
      guard_(guard),
      columns_(columns),
      rows_(rows),
      report_wait_(first_report_wait),
      put_back_refused_(PutBackForbidden(fd)) {}

TerminalScreen::~TerminalScreen() {
  auto lock = guard_.Lock();
  if (!guard_.shut()) {
    FlushLocked();
  }
}

bool TerminalScreen::Foreground() const {
  const pid_t foreground = tcgetpgrp(fd_);
  return foreground < 0 || foreground == getpgrp();
}

std::string TerminalScreen::ReportFormat() const {
  const char* format = terminfo::String("u6");
  return format != nullptr ? format : "";
}

std::optional<CellPosition> TerminalScreen::QueryCursorLocked() const {
  const char* ask = terminfo::String("u7");
  const std::string format = ReportFormat();
  if (ask == nullptr || format.empty() || !Foreground()) {
    return std::nullopt;
  }
  // The keys ahead of the report would be read with it, and could not be
  // given back.
  if (put_back_refused_ && KeysWaiting(fd_)) {
    return std::nullopt;
  }
  termios saved{};
  if (!Unbuffered(fd_, saved)) {
    return std::nullopt;
  }
  std::string request;
  terminfo::Append(request, ask);
  WriteAll(fd_, request);
  const auto asked = std::chrono::steady_clock::now();
  report_asked_ = asked;
  ++reports_due_;
  // Reports that answer earlier requests come first; the last one answers
  // this request.
  ReportScanner scanner(format);
  const int wanted = reports_due_;
  const int read = ReadReports(fd_, scanner, wanted, asked + report_wait_,
                               /*keys_go_back=*/!put_back_refused_);
  reports_due_ -= read;
  if (!report_timed_) {
    report_timed_ = true;
    if (read == wanted) {
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - asked);
      report_wait_ = std::clamp(3 * took, kShortestReportWait, report_wait_);
    } else {
      // A terminal that did not answer the first time is not waited for
      // long again; its reports are dropped when they come.
      report_wait_ = kShortestReportWait;
    }
  }
  PutBackLocked(scanner.TakeOthers());
  tcsetattr(fd_, TCSANOW, &saved);
  if (read < wanted) {
    return std::nullopt;
  }
  return scanner.last();
}

void TerminalScreen::PutBackLocked(std::string_view keys) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (put_back_refused_ || ::ioctl(fd_, TIOCSTI, &keys[i]) != 0) {
      // Lost: from now on no report is asked for while keys are waiting.
      put_back_refused_ = true;
      return;
    }
  }
}

void TerminalScreen::DropLateReportLocked() const {
  if (reports_due_ == 0 || !Foreground()) {
    return;
  }
  const std::string format = ReportFormat();
  termios saved{};
  if (format.empty() || !Unbuffered(fd_, saved)) {
    return;
  }
  ReportScanner scanner(format);
  reports_due_ -= ReadReports(fd_, scanner, reports_due_,
                              report_asked_ + report_wait_ + kLateReportGrace,
                              /*keys_go_back=*/!put_back_refused_);
  PutBackLocked(scanner.TakeOthers());
  tcsetattr(fd_, TCSANOW, &saved);
}

void TerminalScreen::DropLateReports() {
  auto lock = guard_.Lock();
  if (!guard_.shut()) {
    DropLateReportLocked();
  }
}

std::chrono::milliseconds TerminalScreen::report_wait() const {
  auto lock = guard_.Lock();
  return report_wait_;
}

CellPosition TerminalScreen::StartCursor() const {
  if (!start_cursor_) {
    auto lock = guard_.Lock();
    // A terminal that does not answer is taken to have the cursor on its
    // bottom row.
    CellPosition start{rows_, 1};
    if (!guard_.shut()) {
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
  auto lock = guard_.Lock();
  if (guard_.shut()) {
    return;
  }
  if (PlainLocked()) {
    WritePlainLocked(at, text);
    return;
  }
  MoveTo(at);
  Emit(text);
  cursor_.column += static_cast<int>(text.size());
}

void TerminalScreen::ScrollUp(int top, int bottom) {
  auto lock = guard_.Lock();
  if (guard_.shut()) {
    return;
  }
  if (PlainLocked()) {
    // The row just written has moved up by one.
    --plain_at_.row;
    return;
  }
  for (OutsideRows& text : outside_) {
    if (!text.erased && text.bottom >= top && text.top <= bottom) {
      text.erased = text.top <= top;
      --text.top;
      --text.bottom;
    }
  }
  // A line feed on the bottom row of the scroll region scrolls just that
  // region, leaving the key line below it alone.
  terminfo::Append(pending_, terminfo::String("csr"), top - 1, bottom - 1);
  MoveTo({bottom, 1});
  const char* index = terminfo::String("ind");
  Put(index != nullptr ? index : "\n");
}

void TerminalScreen::BlankRows(int top, int bottom) {
  auto lock = guard_.Lock();
  if (guard_.shut()) {
    return;
  }
  if (PlainLocked()) {
    // Redirected output clears nothing; what comes next starts a new line.
    plain_at_.row = 0;
    return;
  }
  for (OutsideRows& text : outside_) {
    if (text.bottom >= top && text.top <= bottom) {
      text.erased = true;
    }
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
  auto lock = guard_.Lock();
  if (guard_.shut() || PlainLocked()) {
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
  auto lock = guard_.Lock();
  if (guard_.shut() || PlainLocked()) {
    return;
  }
  taken_ = true;
  Put(terminfo::String("civis"));
  QuietModeLocked();
}

void TerminalScreen::QuietModeLocked() {
  if (!mode_saved_ && !guard_.shut() && tcgetattr(fd_, &saved_mode_) == 0) {
    mode_saved_ = true;
    termios quiet = saved_mode_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &quiet);
  }
}

void TerminalScreen::ShowCursorAt(CellPosition at) {
  auto lock = guard_.Lock();
  if (guard_.shut()) {
    return;
  }
  if (PlainLocked()) {
    // The shell's prompt starts on a row of its own.
    if (plain_at_.column > 1) {
      Emit("\r\n");
      plain_at_ = {0, 1};
    }
    FlushLocked();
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
  auto lock = guard_.Lock();
  if (guard_.shut() || PlainLocked()) {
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
  auto lock = guard_.Lock();
  FlushLocked();
}

void TerminalScreen::FlushLocked() {
  if (guard_.shut()) {
    pending_.clear();
    return;
  }
  WriteAll(fd_, pending_);
  pending_.clear();
  sent_cursor_ = cursor_;
}

bool TerminalScreen::CursorMovedOutside(CellPosition* now) {
  auto lock = guard_.Lock();
  // A job back in the foreground takes the terminal again here, before the
  // console's next step, which goes on from where the shell left the
  // cursor.
  if (!guard_.shut() && PlainLocked()) {
    return false;
  }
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

int TerminalScreen::WriteOutside(int fd, std::string_view bytes) {
  auto lock = guard_.Lock();
  if (guard_.shut()) {
    return -1;
  }
  if (PlainLocked()) {
    if (plain_at_.column > 1) {
      Emit("\r\n");
    }
    FlushLocked();
    WriteAll(fd, bytes);
    plain_at_ = {0, 1};
    return -1;
  }
  if (handed_back_) {
    WriteAll(fd, bytes);
    return -1;
  }
  // Before the console takes the screen the text stands where the shell's
  // cursor was, which the console's first clear may reach anywhere.
  OutsideRows rows{1, rows_, false};
  if (taken_) {
    // The text gets a row of its own in the view port, below everything
    // the console has shown.
    FlushLocked();
    CellPosition at = BelowLastOutput();
    if (at.row >= rows_) {
      MoveTo({rows_ - 1, 1});
      const char* index = terminfo::String("ind");
      Put(index != nullptr ? index : "\n");
      at.row = rows_ - 1;
    } else {
      MoveTo(at);
    }
    FlushLocked();
    rows = {at.row, rows_, false};
  }
  WriteAll(fd, bytes);
  if (start_cursor_) {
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
    if (taken_) {
      // A text that ends its line leaves the cursor on the row below it.
      rows.bottom =
          std::max(rows.top, now->column == 1 ? now->row - 1 : now->row);
    }
  }
  outside_.push_back(rows);
  return static_cast<int>(outside_.size()) - 1;
}

bool TerminalScreen::OutsideTextErased(int ticket) {
  auto lock = guard_.Lock();
  return ticket >= 0 && static_cast<std::size_t>(ticket) < outside_.size() &&
         outside_[static_cast<std::size_t>(ticket)].erased;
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

void TerminalScreen::SuspendLocked() {
  HandBackLocked();
  suspended_ = true;
  // Plain lines, should the job go on in the background, start on a row of
  // their own below the shell's.
  plain_at_ = {0, 2};
}

bool TerminalScreen::PlainLocked() {
  if (!suspended_) {
    return false;
  }
  if (!Foreground()) {
    return true;
  }
  // Brought to the foreground after running in the background.
  ResumeLocked();
  return false;
}

void TerminalScreen::WritePlainLocked(CellPosition at, std::string_view text) {
  if (at != plain_at_ && plain_at_.column > 1) {
    Emit("\r\n");
  }
  Emit(text);
  plain_at_ = {at.row, at.column + static_cast<int>(text.size())};
}

void TerminalScreen::ResumeLocked() {
  suspended_ = false;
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
