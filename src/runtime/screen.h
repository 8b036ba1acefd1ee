// The text screen the console writes into: a grid of character cells with a
// cursor. One implementation drives the real terminal through terminfo, the
// other keeps the cells in memory for tests.
#ifndef ZORVELIN_RUNTIME_SCREEN_H_
#define ZORVELIN_RUNTIME_SCREEN_H_

#include <string>
#include <string_view>
#include <vector>

namespace zorvelin {

// Rows and columns count from 1, row 1 at the top.
struct CellPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual int columns() const = 0;
  virtual int rows() const = 0;
  // Where the cursor stood when the program started.
  virtual CellPosition StartCursor() const = 0;
  // Writes printable bytes into the cells from `at` on, all on that row (the
  // caller never writes past the last column).
  virtual void WriteCells(CellPosition at, std::string_view text) = 0;
  // Moves rows top + 1 to bottom up by one and blanks row `bottom`.
  virtual void ScrollUp(int top, int bottom) = 0;
  // Blanks the rows from `top` to `bottom`.
  virtual void BlankRows(int top, int bottom) = 0;
  // Sets the scrolling region the terminal itself uses for line feeds.
  virtual void SetScrollRegion(int top, int bottom) = 0;
  virtual void HideCursor() = 0;
  // Places the visible cursor and shows it; the hand-back at the end.
  virtual void ShowCursorAt(CellPosition at) = 0;
  // Places the visible cursor without showing it (before raw output such as
  // the error report).
  virtual void PlaceCursor(CellPosition at) = 0;
  virtual void Flush() = 0;
  // True, with the cursor's place in `now`, once after text written outside
  // the console (or by the shell during a stop) has moved the cursor; the
  // console goes on from there.
  virtual bool CursorMovedOutside(CellPosition* now) {
    (void)now;
    return false;
  }
};

// A screen held in memory, for tests: every cell, the scroll region and the
// cursor's visibility can be read back.
class MemoryScreen : public Screen {
 public:
  MemoryScreen(int columns, int rows, CellPosition start_cursor = {1, 1});

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  CellPosition StartCursor() const override { return start_cursor_; }
  void WriteCells(CellPosition at, std::string_view text) override;
  void ScrollUp(int top, int bottom) override;
  void BlankRows(int top, int bottom) override;
  void SetScrollRegion(int top, int bottom) override;
  void HideCursor() override { cursor_visible_ = false; }
  void ShowCursorAt(CellPosition at) override;
  void PlaceCursor(CellPosition at) override { cursor_ = at; }
  void Flush() override {}

  // Row `row` as text, trailing blanks kept.
  std::string Row(int row) const;
  // Fills the screen with a marker so that untouched cells can be told apart.
  void Fill(char marker);
  CellPosition cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  int scroll_top() const { return scroll_top_; }
  int scroll_bottom() const { return scroll_bottom_; }
  int writes_to_row(int row) const { return writes_[row - 1]; }

 private:
  int columns_;
  int rows_;
  CellPosition start_cursor_;
  std::vector<std::string> cells_;
  std::vector<int> writes_;
  CellPosition cursor_;
  bool cursor_visible_ = true;
  int scroll_top_;
  int scroll_bottom_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_SCREEN_H_
