/*
 * Gathers facts while a song is read, converted and played, and afterwards turns them into advice
 * about the song file. Reading numbers the lines and the comma-separated values from 1, in file
 * order, and joining records where each pair's commands start in the music string. When an error
 * arrives, those records lead from the value being converted, or from the play position, back to a
 * value number. The hint text then looks up that number's line and text, so values must be
 * recorded in the order in which they are later numbered.
 */
#include "runtime/hints.h"

#include <algorithm>
#include <cstdio>

#include "runtime/error.h"

namespace zorvelin {
namespace {

bool Holds(std::span<const uint8_t> bytes, uint8_t byte) {
  return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}

}  // namespace

void Hints::LineRead(std::span<const uint8_t> line,
                     std::span<const uint8_t> last_field) {
  ++lines_;
  if (first_line_feed_line_ == 0 && Holds(line, '\n')) {
    first_line_feed_line_ = lines_;
  }
  if (Holds(line, '\t')) {
    ++tabbed_lines_;
  } else if (first_untabbed_line_ == 0) {
    first_untabbed_line_ = lines_;
  }
  // Each comma ends one value, and the rest of the field is always one more, so an empty field
  // still records one empty value and "5,,7" records three.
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

void Hints::PairJoined(std::size_t length_command, std::size_t note_command) {
  pairs_.push_back({length_command, note_command});
}

std::size_t* Hints::Playing() {
  // The caller keeps the play position current through this pointer; it is read only if an error
  // arrives before Played().
  playing_ = true;
  return &command_position_;
}

void Hints::ErrorRaised(uint16_t code) {
  if (stage_ == Stage::kOpening) {
    if (code == error::kFileNotFound || code == error::kBadFileName ||
        code == error::kPathNotFound) {
      name_refusal_ = code;
    }
    return;
  }
  // A value under conversion takes precedence over the play position. With neither, an earlier
  // value error stays as it was.
  std::optional<std::size_t> number = converting_;
  if (!number && playing_) {
    number = ValueAtCommand(command_position_);
  }
  if (number) {
    value_error_ = ValueError{*number, code};
  }
}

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

// The limit counts source bytes, not escaped characters, so a text of exactly `most` bytes gets no
// trailing dots.
std::string Hints::Quoted(std::string_view text, std::size_t most) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size() && i < most; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
    } else if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += text.size() > most ? "\"..." : "\"";
  return quoted;
}

// Call only when value_error_ is set. Odd numbers are notes and even ones lengths; a number
// without a recorded value is shown without line or text.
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

std::vector<std::string> Hints::SongHints(std::string_view file) const {
  std::vector<std::string> hints;
  if (first_line_feed_line_ != 0) {
    hints.push_back(
        "the song file has line ends without CR: its lines must end in CR "
        "LF; convert it with sed -i 's/$/\\r/' " +
        std::string(file));
  }
  if (value_error_) {
    hints.push_back(ValueHint());
  }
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
  return hints;
}

}  // namespace zorvelin
