// The terminal's cursor position report, read by the terminal's own
// format (terminfo's u6).
#ifndef ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_
#define ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_

#include <optional>
#include <string_view>

#include "runtime/screen.h"

namespace zorvelin {

// Parses a cursor position report `answer` by the terminfo format `u6`
// (such as "\x1b[%i%d;%dR"): the row and column, counted from 1, or nothing
// when the answer does not have that form.
std::optional<CellPosition> ParseCursorReport(std::string_view format,
                                              std::string_view answer);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_
