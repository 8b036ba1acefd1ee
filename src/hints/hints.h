// The hint collector of one run: what the reader and the sequencer report and
// the string space does not keep (which line gave which value, lines without a
// TAB, line feeds, the value an error came from), kept beside it.
#ifndef ZORVELIN_HINTS_HINTS_H_
#define ZORVELIN_HINTS_HINTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/song_observer.h"

namespace zorvelin {

// Filled in as the run goes; the driver turns it into hint lines once the
// run is over.
class Hints final : public SongObserver {
 public:
  void OpeningSong() override { stage_ = Stage::kOpening; }
  void SongOpened() override { stage_ = Stage::kReading; }
  void LineRead(std::span<const uint8_t> line,
                std::span<const uint8_t> last_field) override;

  void Converting(std::size_t number) override {
    converting_ = number;
    sequencing_ = true;
  }
  void Converted() override { converting_.reset(); }
  void PairJoined(std::size_t length_command,
                  std::size_t note_command) override;

  std::size_t* Playing() override;
  void Played() override { playing_ = false; }

  void ErrorRaised(uint16_t code) override;

  // The error that refused the song's name or found nothing there (file or
  // path not found, bad file name); 0 when the song was opened or failed
  // otherwise.
  uint16_t name_refusal() const { return name_refusal_; }
  // The error the run raised once the song's name was taken (0: none).
  uint16_t error_code() const { return error_code_; }

  // A value of the song as the reader took it: its line and its text.
  struct ValueSource {
    uint32_t line;
    std::string text;
  };
  const std::vector<ValueSource>& values() const { return values_; }
  // How many values the sequencer joined into the music command string.
  std::size_t joined_values() const { return 2 * pairs_.size(); }
  // The value whose error the run ended with, if a value raised it.
  std::optional<std::size_t> error_value() const {
    return value_error_ ? std::optional(value_error_->number) : std::nullopt;
  }

  // The hints about the song, most telling first, without a prefix.
  // `file` is the name shown in the command that converts line ends.
  // `song_lines` is how many lines the song file holds, when known (0: not):
  // a song too long for the string space is told how many pairs it has.
  std::vector<std::string> SongHints(std::string_view file,
                                     std::size_t song_lines = 0) const;

  // A text as a hint shows it: quoted, with control bytes and bytes that are
  // not UTF-8 escaped, cut after `most` bytes (before a character that would
  // pass them).
  static std::string Quoted(std::string_view text,
                            std::size_t most = kShownValueBytes);
  static constexpr std::size_t kShownValueBytes = 24;

 private:
  enum class Stage : uint8_t { kBefore, kOpening, kReading };
  struct Pair {
    std::size_t length_command;
    std::size_t note_command;
  };
  struct ValueError {
    std::size_t number;
    uint16_t code;
  };

  std::optional<std::size_t> ValueAtCommand(std::size_t offset) const;
  std::string ValueHint() const;
  std::string StringSpaceHint(std::size_t song_lines) const;

  Stage stage_ = Stage::kBefore;
  uint32_t lines_ = 0;
  uint32_t first_line_feed_line_ = 0;  // 0: none
  uint32_t first_untabbed_line_ = 0;   // 0: none
  uint32_t tabbed_lines_ = 0;
  // In a file with LF line ends: the first of its LF-ended lines without a
  // TAB (0: none), which once converted gives an empty value.
  uint32_t first_untabbed_lf_line_ = 0;
  std::string untabbed_lf_text_;
  std::vector<ValueSource> values_;
  std::vector<Pair> pairs_;
  std::optional<std::size_t> converting_;
  bool playing_ = false;
  std::size_t command_position_ = 0;
  std::optional<ValueError> value_error_;
  uint16_t name_refusal_ = 0;
  uint16_t error_code_ = 0;
  bool sequencing_ = false;
  // Where the string space filled up: the values read by then, and the value
  // being converted when it filled while the sequencer ran.
  std::optional<std::size_t> full_at_values_;
  std::optional<std::size_t> full_at_converting_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_HINTS_HINTS_H_
