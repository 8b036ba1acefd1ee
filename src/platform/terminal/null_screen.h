// The screen of a program with no terminal at all: the size redirected
// output has, nothing shown.
#ifndef ZORVELIN_PLATFORM_TERMINAL_NULL_SCREEN_H_
#define ZORVELIN_PLATFORM_TERMINAL_NULL_SCREEN_H_

#include <string_view>

#include "runtime/screen.h"

namespace zorvelin {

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

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_NULL_SCREEN_H_
