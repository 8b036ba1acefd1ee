// The terminal's cursor position report, read by the terminal's own
// format (terminfo's u6), and told apart from the keys typed around it.
#ifndef ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_
#define ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/screen.h"

namespace zorvelin {

// Parses a cursor position report `answer` by the terminfo format `u6`
// (such as "\x1b[%i%d;%dR"): the row and column, counted from 1, or nothing
// when the answer does not have that form.
std::optional<CellPosition> ParseCursorReport(std::string_view format,
                                              std::string_view answer);

// Whether `text` may be the start of a report of `format`: a report that
// has begun to arrive and is not whole yet.
bool MayBeginCursorReport(std::string_view format, std::string_view text);

// Splits what a terminal sends into cursor reports and the other bytes
// (keys typed ahead), which keep their order.
class ReportScanner {
 public:
  explicit ReportScanner(std::string format) : format_(std::move(format)) {}
  // Takes one byte; true when it completes a report.
  bool Take(char byte);
  // Whether a report has begun and not yet ended.
  bool inside() const { return !begun_.empty(); }
  // The last whole report taken.
  std::optional<CellPosition> last() const { return last_; }
  // The bytes that were not part of a report, taken out. A report begun
  // but not ended is left inside.
  std::string TakeOthers();
  // Whether bytes that were not part of a report wait to be taken out.
  bool has_others() const { return !others_.empty(); }
  // Bytes known to be keys, after those taken so far.
  void TakeKeys(std::string_view keys) { others_ += keys; }
  // At the end of reading: what began like a report but did not end as one
  // is other bytes too.
  void EndOfInput();

 private:
  std::string format_;
  std::string begun_;
  std::string others_;
  std::optional<CellPosition> last_;
};

// Reads what `fd` has (a terminal in non-canonical mode) into `scanner`
// until `wanted` reports have come or, once `deadline` has passed, nothing
// more is there; a report that has begun by then is given a little longer
// to end. What follows the last report stays in the terminal's input,
// unless keys came before it and `keys_go_back` (the caller puts the keys
// back, which adds them at the end of the input): then all that is already
// there is read too, as keys, so that they go back in the order they were
// typed. Returns the number of reports read.
int ReadReports(int fd, ReportScanner& scanner, int wanted,
                std::chrono::steady_clock::time_point deadline,
                bool keys_go_back = true);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_CURSOR_REPORT_H_
