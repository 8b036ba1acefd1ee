#include "platform/terminal/cursor_report.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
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

bool MayBeginCursorReport(std::string_view format, std::string_view text) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (at == text.size()) {
      return true;
    }
    char f = format[i];
    if (f == '%' && i + 1 < format.size()) {
      char op = format[++i];
      if (op == 'i') {
        continue;
      }
      if (op == 'd') {
        while (at < text.size() &&
               std::isdigit(static_cast<unsigned char>(text[at]))) {
          ++at;
        }
        continue;
      }
      if (op != '%') {
        return false;
      }
    }
    if (text[at] != f) {
      return false;
    }
    ++at;
  }
  return at == text.size();
}

bool ReportScanner::Take(char byte) {
  if (begun_.empty() && (format_.empty() || byte != format_.front())) {
    others_.push_back(byte);
    return false;
  }
  begun_.push_back(byte);
  if (std::optional<CellPosition> report = ParseCursorReport(format_, begun_)) {
    last_ = report;
    begun_.clear();
    return true;
  }
  if (!MayBeginCursorReport(format_, begun_)) {
    // Not a report after all (an arrow key's sequence, or Escape and the
    // next key): other bytes, but the last one may begin a report itself.
    begun_.pop_back();
    others_ += begun_;
    begun_.clear();
    return Take(byte);
  }
  return false;
}

std::string ReportScanner::TakeOthers() { return std::exchange(others_, {}); }

void ReportScanner::EndOfInput() {
  others_ += begun_;
  begun_.clear();
}

int ReadReports(int fd, ReportScanner& scanner, int wanted,
                std::chrono::steady_clock::time_point deadline,
                bool keys_go_back) {
  // A report is sent whole, but may reach us in pieces over a slow link.
  constexpr auto kRestOfReport = std::chrono::milliseconds(200);
  int reports = 0;
  auto last_byte = std::chrono::steady_clock::now();
  while (reports < wanted) {
    // Past the deadline, what has already come is still read.
    const auto until = scanner.inside()
                           ? std::max(deadline, last_byte + kRestOfReport)
                           : deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(
        &poll_fd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      break;
    }
    // One byte at a time: what follows the last report stays in the
    // terminal's input for whoever reads next.
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != 1) {
      break;
    }
    last_byte = std::chrono::steady_clock::now();
    if (scanner.Take(byte)) {
      ++reports;
    }
  }
  if (keys_go_back && reports == wanted && scanner.has_others()) {
    // Keys typed after the report came with it: they are read now, so that
    // they go back behind the ones typed before it.
    for (;;) {
      pollfd poll_fd{fd, POLLIN, 0};
      const int ready = ::poll(&poll_fd, 1, 0);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        break;
      }
      char keys[256];
      const ssize_t got = ::read(fd, keys, sizeof keys);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      scanner.TakeKeys(std::string_view(keys, static_cast<std::size_t>(got)));
    }
  }
  return reports;
}

}  // namespace zorvelin
