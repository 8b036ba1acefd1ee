// The hint collector of one run: what the reader and the walk report and the
// string space does not keep (which line gave which value, lines without a
// TAB, line feeds, the value an error came from), kept beside it.
#ifndef ZORVELIN_RUNTIME_HINTS_H_
#define ZORVELIN_RUNTIME_HINTS_H_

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

  void Converting(std::size_t number) override { converting_ = number; }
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

  // The hints about the song, most telling first, without a prefix.
  // `file` is the name shown in the command that converts line ends.
  std::vector<std::string> SongHints(std::string_view file) const;

  // A text as a hint shows it: quoted, with control and non-ASCII bytes
  // escaped, cut after `most` bytes.
  static std::string Quoted(std::string_view text,
                            std::size_t most = kShownValueBytes);
  static constexpr std::size_t kShownValueBytes = 24;

 private:
  enum class Stage : uint8_t { kBefore, kOpening, kReading };
  struct ValueSource {
    uint32_t line;
    std::string text;
  };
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

  Stage stage_ = Stage::kBefore;
  uint32_t lines_ = 0;
  uint32_t first_line_feed_line_ = 0;  // 0: none
  uint32_t first_untabbed_line_ = 0;   // 0: none
  uint32_t tabbed_lines_ = 0;
  std::vector<ValueSource> values_;
  std::vector<Pair> pairs_;
  std::optional<std::size_t> converting_;
  bool playing_ = false;
  std::size_t command_position_ = 0;
  std::optional<ValueError> value_error_;
  uint16_t name_refusal_ = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_HINTS_H_
