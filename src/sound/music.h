// The music string interpreter: reads a music command string command by
// command and queues its notes and rests on the tone generator, keeping the
// music settings from call to call.
#ifndef ZORVELIN_SOUND_MUSIC_H_
#define ZORVELIN_SOUND_MUSIC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zorvelin {

class ToneGenerator;

enum class Articulation : uint8_t { kNormal, kLegato, kStaccato };
enum class PlayMode : uint8_t { kForeground, kBackground };

// The ranges of the music commands' numbers, named once: the interpreter
// checks them, and zorvelin-tune's help and hints name them.
struct MusicLimits {
  static constexpr int kTopOctave = 6;       // O 0 to 6
  static constexpr int kLongestLength = 64;  // L, P and a note's 1 to 64
  static constexpr int kLowestTempo = 32;    // T 32 to 255
  static constexpr int kHighestTempo = 255;
  static constexpr int kTopNote = 84;  // N 0 (a rest) to 84
};

struct MusicState {
  uint8_t tempo = 120;
  uint8_t default_length = 4;
  uint8_t octave = 4;
  Articulation articulation = Articulation::kNormal;
  PlayMode play_mode = PlayMode::kForeground;
  // Set while a note whose sounding part is queued waits for room for its gap.
  bool part_queued = false;
  friend bool operator==(const MusicState&, const MusicState&) = default;
};

// The frequency in Hz of `semitone` (0 = C to 11 = B) in `octave` (0 to 6):
// the top octave's frequency shifted right by 6 - octave bits, rounding half
// up, from 65 Hz (C of octave 0) to 7902 Hz (B of octave 6).
uint16_t NoteFrequency(uint8_t octave, uint8_t semitone);

// The text PlayMusic reads, held as a reading position and a count of bytes
// left. Reading never copies or changes a text.
class MusicText {
 public:
  explicit MusicText(std::span<const uint8_t> text);

  // Takes the next character: blanks and TABs are skipped, "a" to "z" become
  // upper case; nullopt when the current text is used up.
  std::optional<uint8_t> Next();
  // Steps back over the character Next last took.
  void PutBack();
  // Skips blanks and TABs, so that offset() names a command's first byte.
  void SkipBlanks();

  // The bytes left in the current text, unread and unchanged.
  std::span<const uint8_t> rest() const { return {position_, left_}; }
  bool used_up() const { return left_ == 0; }

  // Where the current text stands, to go back to it when a command is tried
  // again from its first character.
  struct Mark {
    const uint8_t* position;
    std::size_t left;
  };
  Mark mark() const { return {position_, left_}; }
  void Restore(Mark mark);

 private:
  const uint8_t* position_;
  std::size_t left_;
};

// One note or rest as the music string wrote it, told to an observer once
// it is queued whole: the score beside what the speaker does.
struct PlayedSound {
  bool rest = false;
  uint8_t key = 0;     // the written pitch as a MIDI key (60 is C4)
  uint8_t length = 4;  // 1/length of a whole note
  uint8_t dots = 0;
  uint8_t tempo = 120;
  Articulation articulation = Articulation::kNormal;
  uint16_t units = 0;  // the duration units of the whole value
  friend bool operator==(const PlayedSound&, const PlayedSound&) = default;
};

class MusicObserver {
 public:
  virtual void Played(const PlayedSound& sound) = 0;

 protected:
  ~MusicObserver() = default;
};

// Plays `text`. Raises numbered errors. When `command_position` is given, it
// holds, before each command is executed, the 0-based offset in `text` of the
// command's first character, so that a caller can say where an error arose.
// `observer`, when given, hears each note and rest as written.
void PlayMusic(MusicState& state, ToneGenerator& generator,
               std::span<const uint8_t> text,
               std::size_t* command_position = nullptr,
               MusicObserver* observer = nullptr);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_MUSIC_H_
