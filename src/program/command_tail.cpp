/*
 * Flattens the argument list into one string, then cuts the song's name out of that string by
 * position.
 */
#include "program/command_tail.h"

#include <algorithm>
#include <string_view>

namespace zorvelin {

std::string JoinArguments(std::span<const std::string> arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      tail += ' ';
    }
    tail += arguments[i];
  }
  return tail;
}

std::string SongArgument(std::span<const std::string> arguments) {
  const std::string tail = JoinArguments(arguments);
  // With no non-blank found, npos becomes the size, so substr yields "" instead of throwing.
  const std::size_t start = std::min(tail.find_first_not_of(' '), tail.size());
  // The explicit length 2 keeps the NUL in the searched set.
  const std::size_t end = std::min(
      tail.find_first_of(std::string_view("\r\0", 2), start), tail.size());
  return tail.substr(start, end - start);
}

}  // namespace zorvelin
