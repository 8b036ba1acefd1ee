// The controlling terminal as the program's text screen: terminfo
// capabilities for cursor addressing, the scroll region, clearing, the
// cursor's visibility and the cursor position report, and the terminal
// handed back on every road out (signals and stops included) and taken
// again after a stop.
#ifndef ZORVELIN_PLATFORM_TERMINAL_TERMINAL_SCREEN_H_
#define ZORVELIN_PLATFORM_TERMINAL_TERMINAL_SCREEN_H_

#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/output_guard.h"
#include "runtime/screen.h"

namespace zorvelin {

// A terminal screen written with explicit cursor addressing, never relying
// on the terminal's automatic wrap. Every write passes the guard.
class TerminalScreen : public Screen {
 public:
  // Opens the terminal on `fd` (kept open by the caller). Returns null when
  // `fd` is not a terminal, terminfo knows nothing of it, or it lacks cursor
  // addressing or a scroll region, and when the program is not in the
  // terminal's foreground (a job started with &): such a terminal is
  // written to as redirected output is. The cursor report is asked for only
  // when the console first needs the cursor, so text written before that
  // (the NO87 echo) is taken into account. The first report is waited for
  // up to `first_report_wait` (a slow link answers late); later waits are
  // sized by how long it took. A terminal too small for the console is
  // written to as redirected output too: its rows but the last two (the
  // key line, and the view port's last row, where a line end scrolls the
  // others up) must have `fewest_cells` cells, so that the longest line the
  // console writes still stands whole after its line end.
  static std::unique_ptr<TerminalScreen> Open(
      int fd, OutputGuard& guard, std::chrono::milliseconds first_report_wait,
      int fewest_cells);
  ~TerminalScreen() override;

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  CellPosition StartCursor() const override;
  void WriteCells(CellPosition at, std::string_view text) override;
  void ScrollUp(int top, int bottom) override;
  void BlankRows(int top, int bottom) override;
  void SetScrollRegion(int top, int bottom) override;
  void HideCursor() override;
  void ShowCursorAt(CellPosition at) override;
  void PlaceCursor(CellPosition at) override;
  void Flush() override;
  bool CursorMovedOutside(CellPosition* now) override;

  // Text written to the terminal on `fd` outside the console (a diagnostic
  // line on standard error): it starts on a row of its own below the
  // console's output, and the console goes on below it. Returns a ticket
  // for OutsideTextErased, or -1 when the text went out as a plain line
  // that nothing erases.
  int WriteOutside(int fd, std::string_view bytes);
  // Whether the console has since blanked or scrolled away a row of the
  // text that WriteOutside gave `ticket` for.
  bool OutsideTextErased(int ticket);

  // The road a signal begins, from the signal-handling thread with the
  // guard's lock held: whole scroll region, cursor shown at column 1 below
  // the program's last output, modes given back, a late cursor report read
  // and dropped. Suspend does the same before a stop; Resume takes the
  // terminal again afterwards (modes, scroll region, hidden cursor) and
  // reads where the shell has left the cursor. A job continued in the
  // background is not resumed: until it is brought to the foreground (when
  // the screen takes the terminal again by itself) it writes plain lines as
  // redirected output does, and changes no mode.
  void HandBackLocked();
  void SuspendLocked();
  void ResumeLocked();
  // The end of a run that never took the terminal: only a late cursor
  // report is read and dropped.
  void ReleaseLocked();

  // Reads and drops the cursor reports still due (the key prompt's first
  // step), waiting for them as long as a late report is waited for.
  void DropLateReports();
  // How long a report is waited for now.
  std::chrono::milliseconds report_wait() const;
  // The report's format (terminfo's u6), or "" for a terminal without one.
  std::string ReportFormat() const;

 private:
  TerminalScreen(int fd, OutputGuard& guard, int columns, int rows,
                 std::chrono::milliseconds first_report_wait);
  void Put(const char* capability);
  void MoveTo(CellPosition at);
  void Emit(std::string_view bytes);
  void SetScrollRegionLocked(int top, int bottom);
  // Shows the cursor where it stands, sends everything pending and gives
  // the terminal its mode back: the end of every hand-back.
  void ShowCursorLocked();
  void FlushLocked();
  void QuietModeLocked();
  void RestoreModeLocked();
  // Asks the terminal where its cursor is; nothing when it does not answer
  // in time.
  std::optional<CellPosition> QueryCursorLocked() const;
  // Reads and drops the cursor reports that came too late.
  void DropLateReportLocked() const;
  // Puts `keys`, read while waiting for a report, back into the terminal's
  // input for whoever reads next (the shell, after the program).
  void PutBackLocked(std::string_view keys) const;
  // Whether the program is in the terminal's foreground process group.
  bool Foreground() const;
  // After a stop: false when the terminal is the program's (taken again if
  // the job has come to the foreground since), true while the job runs in
  // the background, where the screen writes plain lines.
  bool PlainLocked();
  void WritePlainLocked(CellPosition at, std::string_view text);

  // The row below the last output when that did not end at column 1.
  CellPosition BelowLastOutput() const;

  int fd_;
  OutputGuard& guard_;
  int columns_;
  int rows_;
  // How long the next report is waited for: the first wait until the
  // terminal has answered once, then sized by how long that took.
  mutable std::chrono::milliseconds report_wait_;
  mutable bool report_timed_ = false;
  mutable std::optional<CellPosition> start_cursor_;
  // Reports asked for whose answers have not been read yet, and when the
  // last was asked for.
  mutable int reports_due_ = 0;
  mutable std::chrono::steady_clock::time_point report_asked_;
  // The kernel does not let keys be put back into the terminal's input
  // (TIOCSTI): no report is asked for while keys wait to be read.
  mutable bool put_back_refused_ = false;
  std::string pending_;
  // Where the terminal's cursor stands after everything pending, and after
  // everything sent; column columns_ + 1 is just past the last column.
  CellPosition cursor_;
  CellPosition sent_cursor_;
  // The program has set the scroll region or hidden the cursor.
  bool taken_ = false;
  bool handed_back_ = false;
  // Handed back for a stop and not taken again yet.
  bool suspended_ = false;
  // Where plain lines stand while the job runs in the background.
  CellPosition plain_at_{0, 1};
  std::optional<CellPosition> moved_outside_;
  // The rows that each text written outside the console stands on, moved
  // by the console's scrolling; erased once a row of it is blanked or
  // scrolled off.
  struct OutsideRows {
    int top;
    int bottom;
    bool erased;
  };
  std::vector<OutsideRows> outside_;
  // The terminal's mode before the program took it over: keys typed while
  // the program writes are not echoed into its screen.
  termios saved_mode_{};
  bool mode_saved_ = false;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_TERMINAL_SCREEN_H_
