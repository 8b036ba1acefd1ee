#include "platform/terminal/cursor_report.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace zorvelin {

std::optional<CellPosition> ParseCursorReport(std::string_view format,
                                              std::string_view answer) {
  // Only the parts of the parameterised-string language that a report
  // format uses: %i (one-based numbers), %d (a decimal number), %%, and
  // literal bytes; the first number is the row, the second the column.
  int numbers[2] = {0, 0};
  int count = 0;
  bool one_based = false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char f = format[i];
    if (f == '%' && i + 1 < format.size()) {
      char op = format[++i];
      if (op == 'i') {
        one_based = true;
        continue;
      }
      if (op == 'd') {
        if (count == 2) {
          return std::nullopt;
        }
        const char* begin = answer.data() + at;
        const char* end = answer.data() + answer.size();
        auto [stop, error] = std::from_chars(begin, end, numbers[count]);
        if (error != std::errc() || stop == begin) {
          return std::nullopt;
        }
        at += static_cast<std::size_t>(stop - begin);
        ++count;
        continue;
      }
      if (op != '%') {
        return std::nullopt;
      }
    }
    if (at >= answer.size() || answer[at] != f) {
      return std::nullopt;
    }
    ++at;
  }
  if (count != 2 || at != answer.size()) {
    return std::nullopt;
  }
  // Without %i the terminal counts from 0.
  const int offset = one_based ? 0 : 1;
  CellPosition position{numbers[0] + offset, numbers[1] + offset};
  if (position.row < 1 || position.column < 1) {
    return std::nullopt;
  }
  return position;
}

}  // namespace zorvelin
