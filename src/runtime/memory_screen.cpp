/*
 * Keeps the screen as one string per row, so that what was drawn can be read back without a
 * terminal. Positions count from 1 and become indexes by subtracting 1; row numbers are not
 * checked, so callers must keep them within the screen.
 */
#include <algorithm>

#include "runtime/screen.h"

namespace zorvelin {

MemoryScreen::MemoryScreen(int columns, int rows, CellPosition start_cursor)
    : columns_(columns),
      rows_(rows),
      start_cursor_(start_cursor),
      cells_(rows, std::string(columns, ' ')),
      writes_(rows, 0),
      cursor_(start_cursor),
      scroll_top_(1),
      scroll_bottom_(rows) {}

void MemoryScreen::WriteCells(CellPosition at, std::string_view text) {
  std::string& row = cells_[at.row - 1];
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Text past the last column is dropped, so the row keeps its width.
    std::size_t column = at.column - 1 + i;
    if (column < row.size()) {
      row[column] = text[i];
    }
  }
  ++writes_[at.row - 1];
}

void MemoryScreen::ScrollUp(int top, int bottom) {
  for (int row = top; row < bottom; ++row) {
    cells_[row - 1] = cells_[row];
  }
  // With `top` equal to `bottom` nothing was copied and the row is just blanked.
  cells_[bottom - 1].assign(columns_, ' ');
}

void MemoryScreen::BlankRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) {
    cells_[row - 1].assign(columns_, ' ');
    ++writes_[row - 1];
  }
}

void MemoryScreen::SetScrollRegion(int top, int bottom) {
  scroll_top_ = top;
  scroll_bottom_ = bottom;
}

void MemoryScreen::ShowCursorAt(CellPosition at) {
  cursor_ = at;
  cursor_visible_ = true;
}

std::string MemoryScreen::Row(int row) const { return cells_[row - 1]; }

void MemoryScreen::Fill(char marker) {
  for (std::string& row : cells_) {
    std::fill(row.begin(), row.end(), marker);
  }
}

}  // namespace zorvelin
