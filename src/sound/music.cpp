#include "sound/music.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/ascii.h"
#include "runtime/error.h"
#include "sound/tone_generator.h"

namespace zorvelin {
namespace {

constexpr uint8_t kBlank = 32;
constexpr uint8_t kTab = 9;

bool IsBlank(uint8_t byte) { return byte == kBlank || byte == kTab; }
bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }
bool IsLetter(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }

// Semitones within the octave of each note letter, flat, natural and sharp.
// An accidental never leaves the octave, so C flat, F flat, E sharp and B
// sharp have no entry.
constexpr uint8_t kNoSemitone = 0xFF;
constexpr std::array<std::array<uint8_t, 3>, 7> kSemitones = {{
    {8, 9, 10},             // A
    {10, 11, kNoSemitone},  // B
    {kNoSemitone, 0, 1},    // C
    {1, 2, 3},              // D
    {3, 4, kNoSemitone},    // E
    {kNoSemitone, 5, 6},    // F
    {6, 7, 8},              // G
}};
enum Accidental : uint8_t { kFlat = 0, kNatural = 1, kSharp = 2 };

// The twelve frequencies of octave 6 in Hz; every lower octave halves them
// with a rounding shift.
constexpr std::array<uint16_t, 12> kTopOctaveHz = {
    4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
constexpr uint8_t kTopOctave = MusicLimits::kTopOctave;
// The MIDI key of C in octave 0 (65 Hz).
constexpr uint8_t kLowestKey = 36;

// A whole note at tempo T lasts this many units divided by T.
constexpr uint32_t kWholeNoteUnits = 96000;

enum class Outcome : uint8_t { kDone, kQueueFull };

[[noreturn]] void IllegalFunctionCall() {
  RaiseError(error::kIllegalFunctionCall);
}

// The argument must lie in the command's range as a whole, sign included, so
// «L264» is refused rather than read as L2 and 64.
void CheckRange(int32_t value, int32_t low, int32_t high) {
  if (value < low || value > high) {
    IllegalFunctionCall();
  }
}

class Interpreter {
 public:
  Interpreter(MusicState& state, ToneGenerator& generator, MusicText& text,
              MusicObserver* observer)
      : state_(state),
        generator_(generator),
        text_(text),
        observer_(observer) {}

  Outcome ExecuteCommand() {
    std::optional<uint8_t> letter = text_.Next();
    if (!letter) {
      return Outcome::kDone;
    }
    switch (*letter) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
        return NoteLetter(*letter);
      case 'N':
        return NoteNumber();
      case 'O':
        state_.octave =
            static_cast<uint8_t>(Argument(0, MusicLimits::kTopOctave));
        return Outcome::kDone;
      case 'L':
        state_.default_length =
            static_cast<uint8_t>(Argument(1, MusicLimits::kLongestLength));
        return Outcome::kDone;
      case 'T':
        state_.tempo = static_cast<uint8_t>(
            Argument(MusicLimits::kLowestTempo, MusicLimits::kHighestTempo));
        return Outcome::kDone;
      case 'P':
        return Pause();
      case '<':
        if (state_.octave > 0) {
          --state_.octave;
        }
        return Outcome::kDone;
      case '>':
        if (state_.octave < kTopOctave) {
          ++state_.octave;
        }
        return Outcome::kDone;
      case 'M':
        Mode();
        return Outcome::kDone;
      case 'X':
        // The only thing X could play is a text that a reference names, and
        // no reference ever resolves here.
        ResolveReference();
      default:
        // Also ";", ",", "." and digits where a command should begin.
        IllegalFunctionCall();
    }
  }

 private:
  // A variable reference is the three bytes right after X or "=": a type
  // byte and a 16-bit location. The music strings of this program never hold
  // one, and it keeps no table of variables a location could name, so every
  // reference, whatever its bytes, raises `kIllegalFunctionCall`.
  [[noreturn]] void ResolveReference() { IllegalFunctionCall(); }

  // Digits from `first` on: at most five of them, blanks and TABs between
  // them skipped; a ";" after them is consumed, anything else put back. With
  // no digit the value is 0.
  int32_t Digits(uint8_t first) {
    int32_t value = 0;
    int digits = 0;
    std::optional<uint8_t> next = first;
    while (next && IsDigit(*next)) {
      if (digits == 5) {
        IllegalFunctionCall();
      }
      value = 10 * value + (*next - '0');
      ++digits;
      next = text_.Next();
    }
    if (next && *next != ';') {
      text_.PutBack();
    }
    return value;
  }

  // A command's number argument, nullopt when absent (at the end of the text
  // or before a letter). Any run of signs may stand before the digits; each
  // "-" negates. The wide accumulator lets the range check see the whole
  // value, as «L-3» and «T99999» must be refused whole.
  std::optional<int32_t> ReadArgument() {
    std::optional<uint8_t> next = text_.Next();
    if (!next) {
      return std::nullopt;
    }
    if (IsLetter(*next)) {
      text_.PutBack();
      return std::nullopt;
    }
    bool negative = false;
    while (*next == '+' || *next == '-') {
      if (*next == '-') {
        negative = !negative;
      }
      next = text_.Next();
      if (!next) {
        IllegalFunctionCall();
      }
    }
    if (*next == '=') {
      ResolveReference();
    }
    int32_t value = Digits(*next);
    return negative ? -value : value;
  }

  int32_t Argument(int32_t low, int32_t high) {
    std::optional<int32_t> value = ReadArgument();
    if (!value) {
      IllegalFunctionCall();
    }
    CheckRange(*value, low, high);
    return *value;
  }

  // The length that may follow a note: digits only, 0 (or none) for the
  // default length.
  uint8_t LengthSuffix() {
    std::optional<uint8_t> next = text_.Next();
    if (!next) {
      return state_.default_length;
    }
    int32_t length = Digits(*next);
    CheckRange(length, 0, MusicLimits::kLongestLength);
    return length == 0 ? state_.default_length : static_cast<uint8_t>(length);
  }

  // d = 96000 div (tempo x length), then every dot adds half of what the
  // previous one added. tempo x length lies between 32 and 16320, so the
  // quotient of this 32-by-16-bit division fits 16 bits (5 to 3000), and
  // with dots d stays below 6000.
  uint16_t DottedDuration(uint8_t length) {
    uint16_t divisor = static_cast<uint16_t>(state_.tempo * length);
    uint16_t units = static_cast<uint16_t>(kWholeNoteUnits / divisor);
    uint16_t add_units = units;
    dots_ = 0;
    std::optional<uint8_t> next = text_.Next();
    while (next && *next == '.') {
      add_units = static_cast<uint16_t>(add_units / 2);
      units = static_cast<uint16_t>(units + add_units);
      if (dots_ < 255) {
        ++dots_;
      }
      next = text_.Next();
    }
    if (next) {
      text_.PutBack();
    }
    return units;
  }

  // False when the queue is full; a pitch the queue cannot hold is
  // `kIllegalFunctionCall`.
  bool Queue(uint8_t kind, uint16_t frequency_hz, uint16_t units) {
    switch (generator_.QueueTone(kind, frequency_hz, units)) {
      case QueueResult::kAccepted:
        return true;
      case QueueResult::kFull:
        return false;
      case QueueResult::kRejected:
        break;
    }
    IllegalFunctionCall();
  }

  // Queues a note (frequency above 0) split by the articulation into a
  // counted sounding part and an uncounted gap, or a rest (frequency 0) as one
  // counted event. When the gap finds the queue full, the part-queued flag
  // remembers that the sounding part is in, so that the command, tried again
  // from its first character, queues only the gap.
  // Sound, and once the whole note or rest is queued, tells the observer
  // what was written: `key` (a MIDI key, 0 for a rest) of `length`.
  Outcome Written(uint16_t frequency_hz, uint16_t units, uint8_t key,
                  uint8_t length) {
    const Outcome outcome = Sound(frequency_hz, units);
    if (outcome == Outcome::kDone && observer_ != nullptr) {
      observer_->Played({.rest = frequency_hz == 0,
                         .key = key,
                         .length = length,
                         .dots = dots_,
                         .tempo = state_.tempo,
                         .articulation = state_.articulation,
                         .units = units});
    }
    return outcome;
  }

  Outcome Sound(uint16_t frequency_hz, uint16_t units) {
    uint16_t sounding_units = units;
    uint16_t gap_units = 0;
    if (frequency_hz != 0) {
      switch (state_.articulation) {
        case Articulation::kNormal:
          sounding_units = static_cast<uint16_t>(7 * units / 8);
          gap_units = static_cast<uint16_t>(units / 8);
          break;
        case Articulation::kStaccato:
          sounding_units = static_cast<uint16_t>(3 * units / 4);
          gap_units = static_cast<uint16_t>(units / 4);
          break;
        case Articulation::kLegato:
          break;
      }
      if (sounding_units == 0) {
        sounding_units = 1;
      }
    }
    if (!state_.part_queued) {
      if (!Queue(1, frequency_hz, sounding_units)) {
        return Outcome::kQueueFull;
      }
      state_.part_queued = true;
    }
    if (gap_units > 0 && !Queue(0, 0, gap_units)) {
      return Outcome::kQueueFull;
    }
    state_.part_queued = false;
    return Outcome::kDone;
  }

  Outcome NoteLetter(uint8_t letter) {
    Accidental accidental = kNatural;
    if (std::optional<uint8_t> next = text_.Next()) {
      if (*next == '#' || *next == '+') {
        accidental = kSharp;
      } else if (*next == '-') {
        accidental = kFlat;
      } else {
        text_.PutBack();
      }
    }
    uint8_t semitone = kSemitones[letter - 'A'][accidental];
    if (semitone == kNoSemitone) {
      IllegalFunctionCall();
    }
    uint8_t length = LengthSuffix();
    uint16_t units = DottedDuration(length);
    return Written(
        NoteFrequency(state_.octave, semitone), units,
        static_cast<uint8_t>(kLowestKey + 12 * state_.octave + semitone),
        length);
  }

  // N reads its number first, so every digit after N belongs to the note;
  // a length can follow only after a ";".
  Outcome NoteNumber() {
    uint8_t note = static_cast<uint8_t>(Argument(0, MusicLimits::kTopNote));
    uint8_t length = LengthSuffix();
    uint16_t units = DottedDuration(length);
    if (note == 0) {
      return Written(0, units, 0, length);
    }
    uint8_t octave = static_cast<uint8_t>((note - 1) / 12);
    uint8_t semitone = static_cast<uint8_t>((note - 1) % 12);
    return Written(NoteFrequency(octave, semitone), units,
                   static_cast<uint8_t>(kLowestKey + note - 1), length);
  }

  Outcome Pause() {
    uint8_t length =
        static_cast<uint8_t>(Argument(0, MusicLimits::kLongestLength));
    if (length == 0) {
      return Outcome::kDone;
    }
    const uint16_t units = DottedDuration(length);
    return Written(0, units, 0, length);
  }

  // The letter right after M; nothing after it is consumed.
  void Mode() {
    std::optional<uint8_t> letter = text_.Next();
    if (!letter) {
      IllegalFunctionCall();
    }
    switch (*letter) {
      case 'N':
        state_.articulation = Articulation::kNormal;
        return;
      case 'L':
        state_.articulation = Articulation::kLegato;
        return;
      case 'S':
        state_.articulation = Articulation::kStaccato;
        return;
      case 'F':
        state_.play_mode = PlayMode::kForeground;
        return;
      case 'B':
        state_.play_mode = PlayMode::kBackground;
        return;
      default:
        IllegalFunctionCall();
    }
  }

  MusicState& state_;
  ToneGenerator& generator_;
  MusicText& text_;
  MusicObserver* observer_;
  uint8_t dots_ = 0;  // of the value DottedDuration read last
};

}  // namespace

uint16_t NoteFrequency(uint8_t octave, uint8_t semitone) {
  uint16_t top_hz = kTopOctaveHz[semitone];
  uint8_t shift = static_cast<uint8_t>(kTopOctave - octave);
  if (shift == 0) {
    return top_hz;
  }
  return static_cast<uint16_t>((top_hz + (1u << (shift - 1))) >> shift);
}

MusicText::MusicText(std::span<const uint8_t> text)
    : position_(text.data()), left_(text.size()) {}

std::optional<uint8_t> MusicText::Next() {
  SkipBlanks();
  if (left_ == 0) {
    return std::nullopt;
  }
  uint8_t byte = *position_;
  ++position_;
  --left_;
  return UpperAscii(byte);
}

void MusicText::PutBack() {
  --position_;
  ++left_;
}

void MusicText::SkipBlanks() {
  while (left_ > 0 && IsBlank(*position_)) {
    ++position_;
    --left_;
  }
}

void MusicText::Restore(Mark mark) {
  position_ = mark.position;
  left_ = mark.left;
}

void PlayMusic(MusicState& state, ToneGenerator& generator,
               std::span<const uint8_t> text, std::size_t* command_position,
               MusicObserver* observer) {
  MusicText reader(text);
  Interpreter interpreter(state, generator, reader, observer);
  while (!reader.used_up()) {
    reader.SkipBlanks();
    MusicText::Mark start = reader.mark();
    if (command_position != nullptr) {
      *command_position =
          static_cast<std::size_t>(start.position - text.data());
    }
    if (interpreter.ExecuteCommand() == Outcome::kQueueFull) {
      // Try the same command again from its first character once there is
      // room; StartSound does nothing while the generator runs already.
      reader.Restore(start);
      generator.StartSound();
      generator.WaitForRoom();
    }
  }
  generator.StartSound();
  if (state.play_mode == PlayMode::kForeground) {
    generator.WaitWhilePending();
  }
}

}  // namespace zorvelin
