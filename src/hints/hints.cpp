/*
 * Gathers what happens while a song is read, converted and played, then turns it into sentences
 * that tell the user what to change. LineRead numbers the values in the order they come,
 * PairJoined ties pairs of values to places in the music command string, and ErrorRaised uses both
 * the stage and these records to blame a value or a full string space. SongHints runs last and
 * only reads this state. Line and value numbers start at 1, so a line number of 0 means that no
 * such line was seen.
 */
#include "hints/hints.h"

#include <algorithm>
#include <cstdio>

#include "runtime/error.h"

namespace zorvelin {
namespace {

bool Holds(std::span<const uint8_t> bytes, uint8_t byte) {
  return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}

// The length of the UTF-8 character at the start of `text`, or 0 when its
// bytes are not one (a stray continuation, an overlong form, a surrogate,
// beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view text) {
  // Reads `text[0]` at once, so `text` must not be empty.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range narrows for some leads: E0 80 80 would be an overlong form, so E0
    // needs at least A0, and ED stops at 9F because ED A0 starts the surrogates. F0 and F4 are
    // narrowed below in the same way, for overlong forms and for the U+10FFFF limit.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::string Count(std::size_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

}  // namespace

void Hints::LineRead(std::span<const uint8_t> line,
                     std::span<const uint8_t> last_field) {
  // Counted first, so that everything recorded below carries the number of this line.
  ++lines_;
  if (first_line_feed_line_ == 0 && Holds(line, '\n')) {
    first_line_feed_line_ = lines_;
  }
  if (Holds(line, '\t')) {
    ++tabbed_lines_;
  } else if (first_untabbed_line_ == 0) {
    first_untabbed_line_ = lines_;
  }
  if (first_untabbed_lf_line_ == 0 && Holds(line, '\n')) {
    // The lines this one becomes once its line feeds end lines.
    uint32_t number = lines_;
    auto start = line.begin();
    while (start != line.end()) {
      auto end = std::find(start, line.end(), '\n');
      std::span<const uint8_t> piece(start, end);
      // A piece that already ended in CR LF loses its CR here, so the text quoted in the hint
      // shows only the line's content.
      if (!piece.empty() && piece.back() == '\r') {
        piece = piece.first(piece.size() - 1);
      }
      if (!Holds(piece, '\t')) {
        first_untabbed_lf_line_ = number;
        untabbed_lf_text_.assign(piece.begin(), piece.end());
        break;
      }
      if (end == line.end()) {
        break;
      }
      start = end + 1;
      ++number;
    }
  }
  // Each comma starts a new value, and an empty field still gives one: "12,4" adds two values, ""
  // adds one empty value and "5," adds "5" and an empty one. Empty values must be kept, because a
  // value's position decides whether it is a note or a length.
  auto start = last_field.begin();
  while (true) {
    auto comma = std::find(start, last_field.end(), ',');
    values_.push_back({lines_, std::string(start, comma)});
    if (comma == last_field.end()) {
      break;
    }
    start = comma + 1;
  }
}

// Pairs must arrive in the order of their commands in the string, as ValueAtCommand searches them
// by bisection.
void Hints::PairJoined(std::size_t length_command, std::size_t note_command) {
  pairs_.push_back({length_command, note_command});
}

// The caller gets a pointer to the position itself and moves it as playing goes on, so ErrorRaised
// finds the current offset without a further call. The pointer holds only as long as this object
// stays in place.
std::size_t* Hints::Playing() {
  playing_ = true;
  return &command_position_;
}

void Hints::ErrorRaised(uint16_t code) {
  error_code_ = code;
  if (code == error::kOutOfStringSpace && stage_ == Stage::kReading) {
    // Kept as a count at this moment, since it tells how far reading had come when the space ran
    // out.
    full_at_values_ = values_.size();
    if (sequencing_) {
      full_at_converting_ = converting_;
    }
  }
  if (stage_ == Stage::kOpening) {
    if (code == error::kFileNotFound || code == error::kBadFileName ||
        code == error::kPathNotFound) {
      name_refusal_ = code;
    }
    // No value is in use while the file is being opened, so none may be blamed.
    return;
  }
  // The value being converted is the surest culprit; the command position is asked only when there
  // is none and playing has begun.
  std::optional<std::size_t> number = converting_;
  if (!number && playing_) {
    number = ValueAtCommand(command_position_);
  }
  if (number) {
    value_error_ = ValueError{*number, code};
  }
}

// Gives the 1-based number of the value behind a command, or nothing before the first pair. With
// pairs at (0, 3) and (5, 9), offset 6 falls in the pair of index 1 before its note command, so it
// gives 2 * 1 + 2 = 4, that pair's length; offset 10 gives 3, its note.
std::optional<std::size_t> Hints::ValueAtCommand(std::size_t offset) const {
  // The pair whose commands begin last at or before the offset.
  auto after = std::upper_bound(pairs_.begin(), pairs_.end(), offset,
                                [](std::size_t at, const Pair& pair) {
                                  return at < pair.length_command;
                                });
  if (after == pairs_.begin()) {
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(after - pairs_.begin()) - 1;
  // A pair is a note value and then a length value; the music command
  // string has the length first.
  return offset >= pairs_[index].note_command ? 2 * index + 1 : 2 * index + 2;
}

// `most` limits the bytes taken from `text`, not the longer escaped result.
std::string Hints::Quoted(std::string_view text, std::size_t most) {
  std::string quoted = "\"";
  std::size_t i = 0;
  for (; i < text.size() && i < most; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text.substr(i));
      if (length > 0) {
        // A character that would cross the limit is left out whole: with `most` 4, "abcé" stops
        // after "abc", and the dots show that more followed.
        if (i + length > most) {
          break;
        }
        quoted += text.substr(i, length);
        // The loop's own step adds the last byte.
        i += length - 1;
        continue;
      }
    }
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
    } else if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == '\t') {
      // Bytes of 0x80 and up come here only when they form no valid UTF-8 character.
      quoted += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += i < text.size() ? "\"..." : "\"";
  return quoted;
}

// Needs `value_error_` to be set, which SongHints checks. Odd numbers are notes and even ones
// lengths, as each pair gives its note first.
std::string Hints::ValueHint() const {
  const std::size_t number = value_error_->number;
  const bool note = number % 2 == 1;
  std::string hint = "value " + std::to_string(number);
  if (number >= 1 && number <= values_.size()) {
    const ValueSource& source = values_[number - 1];
    hint += " (line " + std::to_string(source.line) + ", " +
            Quoted(source.text) + ")";
  }
  switch (value_error_->code) {
    case error::kIllegalFunctionCall:
      hint += note ? " is not a note: notes are whole numbers 0 to 84, or 99 "
                     "for a rest"
                   : " is not a length: lengths are whole numbers 1 to 64";
      break;
    case error::kOverflow:
      hint += " is too large a number";
      break;
    case error::kTypeMismatch:
      hint += " does not fit its % or & suffix";
      break;
    default:
      hint +=
          note ? ", a note, raised the error" : ", a length, raised the error";
      break;
  }
  return hint;
}

// Needs `full_at_values_` to be set. `song_lines` may be 0 when the file could not be read; the
// comparison with `lines_` then picks the wording that names no total.
std::string Hints::StringSpaceHint(std::size_t song_lines) const {
  std::string where;
  // Set when the space ran out during conversion. Values 5 and 6 both give pair 3, by (5 + 1) / 2
  // and (6 + 1) / 2 rounded down.
  if (full_at_converting_) {
    where = "its " + Count(values_.size() / 2, "pair", "pairs") +
            " filled the string space at pair " +
            std::to_string((*full_at_converting_ + 1) / 2);
  } else {
    if (song_lines > lines_) {
      where = "the string space filled up at line " + std::to_string(lines_) +
              " of " + std::to_string(song_lines) + ", after " +
              std::to_string(*full_at_values_ / 2) + " of its about " +
              Count(song_lines / 2, "pair", "pairs");
    } else {
      where = "the string space filled up with " +
              Count(*full_at_values_ / 2, "pair", "pairs") + " read (line " +
              std::to_string(lines_) + ")";
    }
  }
  return "the song is too long: " + where +
         ". It holds about 2,400 pairs of a two-digit note and a one-digit "
         "length; split the song into files of fewer pairs and play them "
         "one after another";
}

// The order is a ranking: HintLines prints just the first few, so line ends, which can upset all
// that is read after them, come before the rest.
std::vector<std::string> Hints::SongHints(std::string_view file,
                                          std::size_t song_lines) const {
  std::vector<std::string> hints;
  if (first_line_feed_line_ != 0) {
    // Safe to run twice: CRs already there are not doubled.
    hints.push_back(
        "the song file has line ends without CR: its lines must end in CR "
        "LF; convert it with sed -i 's/\\r*$/\\r/' " +
        std::string(file));
    if (first_untabbed_lf_line_ != 0) {
      hints.push_back("once converted, line " +
                      std::to_string(first_untabbed_lf_line_) + " (" +
                      Quoted(untabbed_lf_text_) +
                      ") has no TAB: it would give an empty value and shift "
                      "the pairs after it; give it a TAB or remove it");
    }
  }
  if (full_at_values_) {
    hints.push_back(StringSpaceHint(song_lines));
  }
  if (value_error_) {
    hints.push_back(ValueHint());
  }
  // A single line without a TAB is left to the last check, which reports that there is no pair.
  if (tabbed_lines_ == 0 && lines_ > 1) {
    hints.push_back(
        "no line has a TAB: a value is what stands after a line's last TAB, "
        "so every value was empty");
  } else if (first_untabbed_line_ != 0 && first_untabbed_line_ < lines_) {
    hints.push_back("line " + std::to_string(first_untabbed_line_) +
                    " has no TAB: it gave an empty value and shifted the "
                    "pairs after it (notes read as lengths); give it a TAB "
                    "or remove it");
  }
  // Fewer than two values make no pair, so the run ends without an error and without a sound; this
  // hint explains the silence. It gives way to the line-end hint, since line feeds can join a
  // whole song into one line.
  if (error_code_ == 0 && stage_ == Stage::kReading && values_.size() < 2 &&
      first_line_feed_line_ == 0) {
    hints.push_back(
        lines_ == 0
            ? "the song file is empty, so nothing was played: each line "
              "holds a label, a TAB and a value, a note and a length in turn"
            : "the song file holds no pair of a note and a length (it has " +
                  Count(values_.size(), "value", "values") +
                  "), so nothing was played: each line holds a label, a TAB "
                  "and a value, a note and a length in turn");
  }
  return hints;
}

}  // namespace zorvelin
