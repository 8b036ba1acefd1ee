/*
 * Builds the text zorvelin-tune shows for an error in a music command string and for arguments
 * that look like options. TuneHint cuts the failing command out of the string with CommandText,
 * takes the reason from IllegalReason or from the error code itself, and joins them into one hint
 * line. OptionRefusal works apart from that: it finds an argument that starts with a dash, says
 * why it is refused and may add the option meant. Both return strings and keep no state between
 * calls.
 */
#include "hints/tune_hint.h"

#include <algorithm>
#include <cstring>

#include "hints/hints.h"
#include "hints/option_hint.h"
#include "runtime/ascii.h"
#include "runtime/error.h"
#include "sound/music.h"

namespace zorvelin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The command at the start of `rest` as typed: its letter and what follows
// it up to the next command.
std::string_view CommandText(std::string_view rest) {
  // The first byte is taken whatever it is, so `rest` must not be empty; TuneHint checks the
  // position before it calls. "C#8.D4" gives "C#8.".
  std::size_t end = 1;
  // The letter after M is neither a digit nor a sign, so the loop below would stop at it and show
  // a bare M.
  if (UpperAscii(rest[0]) == 'M' && end < rest.size()) {
    ++end;  // MN, ML, MS, MF, MB
  }
  while (end < rest.size() &&
         (IsDigit(rest[end]) || std::strchr("#+-.;", rest[end]) != nullptr)) {
    ++end;
  }
  return rest.substr(0, end);
}

// Why the command was refused with an illegal function call.
std::string IllegalReason(std::string_view command) {
  const char letter = UpperAscii(command[0]);
  using Limits = MusicLimits;
  const std::string length = " 1 to " + std::to_string(Limits::kLongestLength);
  switch (letter) {
    case 'L':
      return "L takes a length" + length + " (4 a quarter)";
    case 'P':
      return "P takes a length" + length + " and dots";
    case 'T':
      return "T takes a tempo " + std::to_string(Limits::kLowestTempo) +
             " to " + std::to_string(Limits::kHighestTempo);
    case 'O':
      return "O takes an octave 0 to " + std::to_string(Limits::kTopOctave);
    case 'N':
      return "N takes a note 0 to " + std::to_string(Limits::kTopNote) +
             " (0 a rest)";
    case 'M':
      return "M is followed by N, L or S (articulation) or F or B (play)";
    case 'X':
    case '=':
      return "it plays or takes a variable, and none can be named here";
    case '<':
    case '>':
      return "the octave would pass 0 or " + std::to_string(Limits::kTopOctave);
    case '.':
      return "a dot lengthens a note or a rest (C8., P4.), not what stands "
             "before it";
    default:
      break;
  }
  if (letter >= 'A' && letter <= 'G') {
    // The interpreter gives these four no note: an accidental never takes
    // a note out of its octave's list.
    const char accidental = command.size() > 1 ? command[1] : ' ';
    // For "C-8" the letter is C and the accidental "-", so the hint calls it C flat and offers B
    // an octave down. "C#" passes this test and gets the general reason about lengths below.
    const bool sharp = accidental == '#' || accidental == '+';
    if ((accidental == '-' && (letter == 'C' || letter == 'F')) ||
        (sharp && (letter == 'E' || letter == 'B'))) {
      const std::string name(1, letter);
      const char* same = letter == 'C'   ? "B, an octave down (< B >)"
                         : letter == 'F' ? "E"
                         : letter == 'E' ? "F"
                                         : "C, an octave up (> C <)";
      return name + (sharp ? " sharp" : " flat") +
             " is not a note here (C-, F-, E+ and B+ are refused): write " +
             same;
    }
    return "a note takes a length" + length + " after its #, + or -";
  }
  if (IsDigit(letter)) {
    return "a number where a command was expected";
  }
  return "it is not a music command (zorvelin-tune --help lists them)";
}

}  // namespace

std::string TuneHint(std::string_view commands, std::size_t position,
                     uint16_t code) {
  // An error at or past the end has no command to show, and CommandText needs at least one byte.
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
  // `position` counts from 0 and the hint from 1, so position 0 is shown as command 1. Passing the
  // command's own size as the limit keeps Quoted from cutting it.
  return std::string(kTuneHintPrefix) + "command " +
         std::to_string(position + 1) + " " +
         Hints::Quoted(command, command.size()) + ": " + reason + "\n";
}

std::optional<std::string> OptionRefusal(
    const std::vector<std::string>& arguments, bool hints) {
  const auto option = std::find_if(
      arguments.begin(), arguments.end(),
      [](const std::string& argument) { return argument.starts_with('-'); });
  if (option == arguments.end()) {
    return std::nullopt;
  }
  const std::string list = OptionList(kTuneOptions);
  // The number of arguments is not looked at here, so a caller that accepts a lone --help has to
  // handle it before this call.
  if (std::find(std::begin(kTuneOptions), std::end(kTuneOptions), *option) !=
      std::end(kTuneOptions)) {
    return "zorvelin-tune: " + *option + " stands alone: it takes " + list +
           " only as its one argument\n";
  }
  std::string refusal =
      "zorvelin-tune: unknown option " + *option + " (it takes " + list + ")\n";
  if (hints) {
    // "-v" gets "-V" as its hint, while "-x" is too far from each short option and leaves the
    // refusal without a second line.
    if (std::optional<std::string_view> meant =
            ClosestOption(*option, kTuneOptions)) {
      refusal += std::string(kTuneHintPrefix) + "did you mean " +
                 std::string(*meant) + "?\n";
    }
  }
  return refusal;
}

}  // namespace zorvelin
