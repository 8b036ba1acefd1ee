/*
 * Joins arguments with a blank before each but the first, so an empty middle argument leaves two
 * blanks.
 */
#include "program/command_tail.h"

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

}  // namespace zorvelin
