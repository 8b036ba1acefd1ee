#include "hints/option_hint.h"

#include <algorithm>
#include <vector>

#include "runtime/ascii.h"

namespace zorvelin {
namespace {

// The edit distance with swaps of neighbours, a change of case costing as
// little as nothing else (-v for -V).
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1,
                                          std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) {
    d[i][0] = 2 * i;
  }
  for (std::size_t j = 0; j <= m; ++j) {
    d[0][j] = 2 * j;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t change = 2;
      if (a[i - 1] == b[j - 1]) {
        change = 0;
      } else if (UpperAscii(a[i - 1]) == UpperAscii(b[j - 1])) {
        change = 1;
      }
      d[i][j] = std::min(
          {d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 2);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::optional<std::string_view> ClosestOption(
    std::string_view word, std::span<const std::string_view> options) {
  if (word.size() < 2 || word[0] != '-') {
    return std::nullopt;
  }
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (std::string_view option : options) {
    const std::size_t distance = Distance(word, option);
    if (distance == 0) {
      return std::nullopt;
    }
    if (!best || distance < best_distance) {
      best = option;
      best_distance = distance;
    }
  }
  // Two typos at most in a long option (--verison, --list-device); a short
  // one only in its case (-v), since any letter is a typo of -h.
  const std::size_t most = best->size() > 2 ? 4 : 1;
  return best_distance <= most ? best : std::nullopt;
}

std::string OptionList(std::span<const std::string_view> options) {
  std::string list;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) {
      list += i + 1 == options.size() ? " and " : ", ";
    }
    list += options[i];
  }
  return list;
}

}  // namespace zorvelin
