#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/midi_writer.h"
#include "sound/timeline.h"

namespace zorvelin {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) {
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// The examples that the Standard MIDI File format gives for its
// variable-length quantities, with the edges of each byte count.
TEST(MidiWriter, VariableLengthQuantities) {
  struct Case {
    uint32_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00000000, Bytes({0x00})},
      {0x00000040, Bytes({0x40})},
      {0x0000007F, Bytes({0x7F})},
      {0x00000080, Bytes({0x81, 0x00})},
      {0x00002000, Bytes({0xC0, 0x00})},
      {0x00003FFF, Bytes({0xFF, 0x7F})},
      {0x00004000, Bytes({0x81, 0x80, 0x00})},
      {0x00100000, Bytes({0xC0, 0x80, 0x00})},
      {0x001FFFFF, Bytes({0xFF, 0xFF, 0x7F})},
      {0x00200000, Bytes({0x81, 0x80, 0x80, 0x00})},
      {0x08000000, Bytes({0xC0, 0x80, 0x80, 0x00})},
      {0x0FFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out = "x";
    AppendVariableLength(out, c.value);
    EXPECT_EQ(out, "x" + c.bytes);
  }
}

// The nearest equal-tempered note, worked out here from 440 x 2^((m-69)/12)
// for every note m, against the writer's for every divisor that sounds a
// note of the MIDI range (95, 12.6 kHz, is note 127; 32248 is 37 Hz).
TEST(MidiWriter, EveryDivisorGetsTheNearestEqualTemperedNote) {
  for (int divisor = 95; divisor <= 32248; ++divisor) {
    const double freq_hz = 1193180.0 / divisor;
    int nearest = 0;
    double best = 1e9;
    for (int m = 0; m <= 127; ++m) {
      const double distance = std::abs(
          std::log(freq_hz / (440.0 * std::pow(2.0, (m - 69) / 12.0))));
      if (distance < best) {
        best = distance;
        nearest = m;
      }
    }
    const Stretch stretch{.ticks = 1,
                          .divisor = static_cast<uint16_t>(divisor)};
    ASSERT_EQ(stretch.midi_note(), nearest) << "divisor " << divisor;
  }
}

TEST(MidiWriter, SongNotesAndTheirMidiNotes) {
  struct Case {
    int song_note;
    uint16_t divisor;  // 1193180 div the note's Hz
    int midi_note;
  };
  const Case cases[] = {
      {1, 18356, 36},  // 65 Hz, C2
      {25, 4554, 60},  // 262 Hz, middle C
      {34, 2711, 69},  // 440 Hz, A
      {37, 2281, 72},  // 523 Hz
      {84, 150, 119},  // 7902 Hz, B8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song_note);
    EXPECT_EQ((Stretch{.ticks = 1, .divisor = c.divisor}.midi_note()),
              c.midi_note);
  }
  // Beyond hearing: silence, no note.
  EXPECT_EQ((Stretch{.ticks = 1, .divisor = 18}.midi_note()), std::nullopt);
  EXPECT_EQ((Stretch{.ticks = 1, .divisor = 49}.midi_note()), std::nullopt);
  EXPECT_EQ((Stretch{.ticks = 1, .divisor = 0}.midi_note()), std::nullopt);
  // Above note 127 the highest note stands in.
  EXPECT_EQ((Stretch{.ticks = 1, .divisor = 50}.midi_note()), 127);
}

// A quarter note and an eighth rest at tempo 120, the whole file byte for
// byte. The speaker sounds the note for 262 ticks and its gap for 37 (175
// and 25 units of 1.5 ticks, rounded down), so the quarter lasts 299 ticks
// of 2048 / 1193180 s, 0.5132101 s: the first tempo is 513210 us. The rest
// lasts 150 ticks and ends at 0.7706727 s; at 513210 us it would end 0.86 ms
// early, so it gets (0.7706727 - 0.513210) / 0.5 s, 514927 us.
TEST(MidiWriter, TheWholeFile) {
  const std::vector<PlayedSound> score = {
      {.rest = false, .key = 72, .length = 4, .tempo = 120, .units = 200},
      {.rest = true, .length = 8, .tempo = 120, .units = 100},
  };
  const std::string track = Bytes({
      0x00, 0xFF, 0x03, 0x02, 'h',  'i',               // track name
      0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // 4/4
      0x00, 0xC0, 0x50,                                // program 80
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xD4, 0xBA,        // 513210 us
      0x00, 0x90, 72,   100,                           // on at 0
      0x8D, 0x10, 0x80, 72,   0x00,                    // off at 1680
      0x81, 0x70, 0xFF, 0x51, 0x03, 0x07, 0xDB, 0x6F,  // 514927 us at 1920
      0x00, 0xFF, 0x06, 0x04, 'r',  'e',  's',  't',   // the rest
      0x87, 0x40, 0xFF, 0x2F, 0x00,                    // end at 2880
  });
  const std::string expected =
      Bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x07, 0x80}) +
      Bytes({'M', 'T', 'r', 'k', 0, 0, 0, static_cast<int>(track.size())}) +
      track;
  const std::string file = MidiFile(score, "hi");
  EXPECT_EQ(file, expected);
  EXPECT_EQ(file.substr(0, 14), MidiFileStart());
}

}  // namespace
}  // namespace zorvelin
