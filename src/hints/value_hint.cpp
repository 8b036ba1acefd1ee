/*
 * Explains why the text of a song value was read as a different number than it seems to say.
 * MisreadValue strips the blanks, tests the text against a fixed sequence of known slips, and
 * builds one sentence from the first that fits: how the value was read, then why. NoteNameNumber
 * serves both as one of those tests and as the source of the note number added at the end. The
 * small helpers classify characters and number shapes, and nothing is kept between calls.
 */
#include "hints/value_hint.h"

#include <cstdio>

#include "runtime/ascii.h"

namespace zorvelin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, so the caller checks that something follows the exponent's
// letter before it relies on this.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

// Digits with at most one point, at least one digit.
bool PlainNumber(std::string_view text) {
  // Both flags are needed: "3." and ".5" pass, a lone "." fails for want of a digit, and a second
  // point falls through to the refusal.
  bool point = false;
  bool digit = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (IsDigit(c)) {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// The reader skips blanks anywhere in a number ("3 0" is 30).
std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ') {
      kept += c;
    }
  }
  return kept;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

bool IsExponentLetter(char c) {
  c = UpperAscii(c);
  return c == 'E' || c == 'D';
}

// "an E" or "a D".
std::string Article(char letter) {
  return UpperAscii(letter) == 'E' ? "an E" : "a D";
}

}  // namespace

std::optional<int> NoteNameNumber(std::string_view text) {
  if (text.size() < 2 || text.size() > 3) {
    return std::nullopt;
  }
  // Semitones above C of A to H; H is the German name of B.
  constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7, 11};
  const char letter = UpperAscii(text[0]);
  if (letter < 'A' || letter > 'H') {
    return std::nullopt;
  }
  // E4 gives semitone 4, and 2 * 12 + 4 + 1 is note 29.
  int semitone = kSemitones[letter - 'A'];
  if (text.size() == 3) {
    if (text[1] == '#') {
      // A sharp or flat may leave the octave, as the range is checked on the final number: B#1
      // comes out as note 1, the same as C2, while Cb2 comes out as 0 and is refused.
      ++semitone;
    } else if (text[1] == 'b' || (text[1] == 'B' && letter != 'B')) {
      --semitone;
    } else {
      return std::nullopt;
    }
    if (letter == 'H') {
      return std::nullopt;
    }
  }
  const char octave = text.back();
  if (!IsDigit(octave)) {
    return std::nullopt;
  }
  // C2 is note 1; every octave is twelve notes on.
  const int number = (octave - '2') * 12 + semitone + 1;
  if (number < 1 || number > 84) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> MisreadValue(std::string_view typed, double read,
                                        bool note) {
  const std::string text = WithoutBlanks(typed);
  if (text.empty() || text[0] == '&') {
    return std::nullopt;
  }
  std::string as = Number(read);
  std::string why;
  // A sign after the letter belongs to the exponent, so its digits start one place later: at 1 in
  // "E4", at 2 in "E-4".
  const std::size_t exponent_digits =
      text.size() > 1 && (text[1] == '+' || text[1] == '-') ? 2 : 1;
  const bool exponent_only =
      IsExponentLetter(text[0]) && text.size() > exponent_digits &&
      AllDigits(std::string_view(text).substr(exponent_digits));
  const std::optional<int> note_name = NoteNameNumber(text);
  std::string zeros = text;
  bool letter_o = false;
  for (char& c : zeros) {
    if (c == 'O' || c == 'o') {
      c = '0';
      letter_o = true;
    }
  }
  const std::size_t last = text.size() - 1;
  // The order of the tests matters. E4 is also a note name, but its letter is read as an exponent,
  // so this reason has to win; the note number is still added at the end.
  if (exponent_only) {
    // E4: no digits before the exponent's letter, so no number but 0.
    as = "0 \xC3\x97 10^" + std::string(text[1] == '-' ? "-" : "") +
         text.substr(exponent_digits);
    why =
        "an E or D in a value marks an exponent, and no number stands before "
        "it";
  } else if (note_name) {
    why = "a value is a number, and this one starts with a letter";
  } else if (letter_o && PlainNumber(zeros)) {
    // For "3O" `zeros` is "30". PlainNumber has made sure there is a digit for std::stod to
    // convert.
    why = "the letter O is not the digit 0, and the number ends at it; \"" +
          zeros + "\" would be read as " + Number(std::stod(zeros));
  } else if (last > 0 && IsExponentLetter(text[last]) &&
             PlainNumber(std::string_view(text).substr(0, last))) {
    why = Article(text[last]) + " after a number marks an exponent (" + as +
          " \xC3\x97 10^0), and no digits follow it";
  } else if (last > 1 && IsExponentLetter(text[last - 1]) &&
             (text[last] == '+' || text[last] == '-') &&
             PlainNumber(std::string_view(text).substr(0, last - 1))) {
    why = Article(text[last - 1]) + " after a number marks an exponent (" + as +
          " \xC3\x97 10^0), and no digits follow it";
  } else if (last > 0 && (text[last] == '+' || text[last] == '-') &&
             PlainNumber(std::string_view(text).substr(0, last))) {
    why =
        "a sign after a number is not part of it; a value holds only its "
        "number";
  } else {
    return std::nullopt;
  }
  // This comes after the reasons are built, since some of them quote `as` as a bare number.
  if (note && (read == 0 || read == 99)) {
    as += ", a rest";
  }
  std::string said = as + ": " + why;
  if (note_name && note) {
    // The name is shown as typed, blanks included. H4 ends as "H4 (the German B4) is note 36".
    said += "; as a note name, " + std::string(typed);
    if (UpperAscii(text[0]) == 'H') {
      said += " (the German B" + std::string(1, text.back()) + ")";
    }
    said += " is note " + std::to_string(*note_name);
  }
  return said;
}

}  // namespace zorvelin
