// The controlling terminal as the program's text screen and keyboard:
// terminfo capabilities for cursor addressing, the scroll region, clearing and
// the cursor's visibility, termios for the key prompt, and the modes given
// back on every road out, signals included.
#ifndef ZORVELIN_PLATFORM_TERMINAL_TERMINAL_H_
#define ZORVELIN_PLATFORM_TERMINAL_TERMINAL_H_

#include <termios.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/screen.h"

namespace zorvelin {

// Writes all of `bytes` to `fd`, going on after interrupted writes; output
// that `fd` no longer takes (a terminal gone away, a closed pipe) is dropped.
void WriteAll(int fd, std::string_view bytes);

// A terminal screen written with explicit cursor addressing, never relying
// on the terminal's automatic wrap.
class TerminalScreen : public Screen {
 public:
  // Opens the terminal on `fd` (kept open by the caller). Returns null when
  // `fd` is not a terminal or terminfo knows nothing of it.
  static std::unique_ptr<TerminalScreen> Open(
      int fd, std::chrono::milliseconds report_wait);
  ~TerminalScreen() override;

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  CellPosition StartCursor() const override { return start_cursor_; }
  void WriteCells(CellPosition at, std::string_view text) override;
  void ScrollUp(int top, int bottom) override;
  void BlankRows(int top, int bottom) override;
  void SetScrollRegion(int top, int bottom) override;
  void HideCursor() override;
  void ShowCursorAt(CellPosition at) override;
  void PlaceCursor(CellPosition at) override;
  void Flush() override;

  // The hand-back after a signal, from the signal-handling thread: whole
  // scroll region, cursor shown. Safe to call while the main thread writes.
  void EmergencyHandBack();

 private:
  TerminalScreen(int fd, int columns, int rows);
  void Put(const char* capability);
  void MoveTo(CellPosition at);
  void Emit(std::string_view bytes);
  void SetScrollRegionLocked(int top, int bottom);
  // Shows the cursor where it stands, sends everything pending and gives
  // the terminal its mode back: the end of both hand-backs.
  void ShowCursorLocked();
  void FlushLocked();
  void RestoreModeLocked();

  int fd_;
  int columns_;
  int rows_;
  CellPosition start_cursor_;
  std::string pending_;
  std::mutex mutex_;
  // The terminal's mode before the program took it over: keys typed while
  // the program writes are not echoed into its screen.
  termios saved_mode_{};
  bool mode_saved_ = false;
};

// A screen for a program with no terminal at all: the right size for
// redirected output, nothing shown.
class NullScreen : public Screen {
 public:
  int columns() const override { return 80; }
  int rows() const override { return 25; }
  CellPosition StartCursor() const override { return {1, 1}; }
  void WriteCells(CellPosition, std::string_view) override {}
  void ScrollUp(int, int) override {}
  void BlankRows(int, int) override {}
  void SetScrollRegion(int, int) override {}
  void HideCursor() override {}
  void ShowCursorAt(CellPosition) override {}
  void PlaceCursor(CellPosition) override {}
  void Flush() override {}
};

// One key read from standard input for the prompt after an error report:
// keys typed before are discarded, the key is not echoed, the terminal's mode
// is restored afterwards (after a signal, the driver puts back the modes it
// found at the start).
class Keyboard {
 public:
  explicit Keyboard(int fd) : fd_(fd) {}
  // Discards waiting input and blocks until one key arrives (or input ends).
  void WaitForKey();

 private:
  int fd_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_TERMINAL_H_
