/*
 * Turns a refused music command into one line of advice. TuneHint takes the whole text and the
 * zero-based position of the failing command, cuts that command out with CommandText and picks the
 * reason by error code, asking IllegalReason only about an illegal function call. Other codes, and
 * a position at or past the end, give an empty string, which a caller can print without testing
 * it.
 */
#include "driver/tune_hint.h"

#include <cstring>

#include "runtime/ascii.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The command at the start of `rest` as typed: its letter and what follows
// it up to the next command.
std::string_view CommandText(std::string_view rest) {
  // The first character is taken unseen, so rest must not be empty; TuneHint's position test sees
  // to that.
  std::size_t end = 1;
  if (UpperAscii(rest[0]) == 'M' && end < rest.size()) {
    ++end;  // MN, ML, MS, MF, MB
  }
  // A blank or a letter ends the command: "C#8.D" gives "C#8.", while "N37;8" is taken whole.
  while (end < rest.size() &&
         (IsDigit(rest[end]) || std::strchr("#+-.;", rest[end]) != nullptr)) {
    ++end;
  }
  return rest.substr(0, end);
}

// Why the command was refused with an illegal function call.
std::string IllegalReason(std::string_view command) {
  const char letter = UpperAscii(command[0]);
  switch (letter) {
    case 'L':
      return "L takes a length 1 to 64 (4 a quarter)";
    case 'P':
      return "P takes a length 1 to 64 and dots";
    case 'T':
      return "T takes a tempo 32 to 255";
    case 'O':
      return "O takes an octave 0 to 6";
    case 'N':
      return "N takes a note 0 to 84 (0 a rest)";
    case 'M':
      return "M is followed by N, L or S (articulation) or F or B (play)";
    case 'X':
    case '=':
      return "it plays or takes a variable, and none can be named here";
    case '<':
    case '>':
      return "the octave would pass 0 or 6";
    case '.':
      return "a dot lengthens a note or a rest (C8., P4.), not what stands "
             "before it";
    default:
      break;
  }
  if (letter >= 'A' && letter <= 'G') {
    return "a note takes a length 1 to 64 after its #, + or -, and lies "
           "between O0 C and O6 B";
  }
  if (IsDigit(letter)) {
    return "a number where a command was expected";
  }
  return "it is not a music command (zorvelin-tune --help lists them)";
}

}  // namespace

std::string TuneHint(std::string_view commands, std::size_t position,
                     uint16_t code) {
  if (position >= commands.size()) {
    return "";
  }
  const std::string_view command = CommandText(commands.substr(position));
  std::string reason;
  switch (code) {
    case error::kIllegalFunctionCall:
      reason = IllegalReason(command);
      break;
    case error::kOverflow:
      reason = "its number is too large";
      break;
    default:
      return "";
  }
  // The position is shown counted from 1: "L99" at position 0 reads command 1 "L99".
  return std::string(kTuneHintPrefix) + "command " +
         std::to_string(position + 1) + " \"" + std::string(command) +
         "\": " + reason + "\n";
}

}  // namespace zorvelin
