#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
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

// The events of the writer's one track, with their absolute ticks: "on K",
// "off K", "tempo U", "marker T", "end".
std::vector<std::pair<uint64_t, std::string>> Events(const std::string& file) {
  std::vector<std::pair<uint64_t, std::string>> events;
  std::size_t at = 22;  // after the header and the track chunk's 8 bytes
  uint64_t tick = 0;
  auto byte = [&] { return static_cast<uint8_t>(file.at(at++)); };
  auto quantity = [&] {
    uint32_t value = 0;
    uint8_t next = 0;
    do {
      next = byte();
      value = (value << 7) | (next & 0x7F);
    } while (next & 0x80);
    return value;
  };
  while (at < file.size()) {
    tick += quantity();
    const uint8_t status = byte();
    if (status == 0xFF) {
      const uint8_t type = byte();
      // The length is read before the data's place is taken: the order in
      // which a call's arguments are worked out is the compiler's.
      const std::size_t length = quantity();
      const std::string data = file.substr(at, length);
      at += data.size();
      if (type == 0x51) {
        events.push_back(
            {tick,
             "tempo " + std::to_string((static_cast<uint8_t>(data[0]) << 16) |
                                       (static_cast<uint8_t>(data[1]) << 8) |
                                       static_cast<uint8_t>(data[2]))});
      } else if (type == 0x06) {
        events.push_back({tick, "marker " + data});
      } else if (type == 0x2F) {
        events.push_back({tick, "end"});
      }
    } else if ((status & 0xF0) == 0xC0) {
      byte();
    } else {
      const uint8_t key = byte();
      byte();
      events.push_back({tick, ((status & 0xF0) == 0x90 ? "on " : "off ") +
                                  std::to_string(key)});
    }
  }
  return events;
}

// Seven sevenths of a whole note: each place the nearest tick to k x 7680
// / 7 (1097.14 ...), never a sum of rounded lengths, so the seventh ends
// the bar at 7680 exactly.
TEST(MidiWriter, PlacesAreExactFractionsRounded) {
  std::vector<PlayedSound> score(
      7, {.key = 60, .length = 7, .tempo = 120, .units = 114});
  std::vector<uint64_t> ons;
  uint64_t end = 0;
  for (const auto& [tick, what] : Events(MidiFile(score, ""))) {
    if (what == "on 60") ons.push_back(tick);
    if (what == "end") end = tick;
  }
  EXPECT_EQ(ons,
            (std::vector<uint64_t>{0, 1097, 2194, 3291, 4389, 5486, 6583}));
  EXPECT_EQ(end, 7680u);
}

// A value may carry any number of dots; past the sixteenth they add less
// than a tick, and a hundred and twenty of them, with thirds and sevenths
// after, neither overflow the exact places nor move the next notes from
// where sixteen put them: 7680 * (2 - 2^-16) is 15359.88, so the second
// note starts at tick 15360 and the third 2560 ticks later.
TEST(MidiWriter, AHundredDotsAddWhatSixteenDo) {
  for (uint8_t dots : {16, 120}) {
    SCOPED_TRACE(static_cast<int>(dots));
    const std::vector<PlayedSound> score = {
        {.key = 60, .length = 1, .dots = dots, .tempo = 120, .units = 1600},
        {.key = 62, .length = 3, .tempo = 120, .units = 266},
        {.key = 64, .length = 7, .tempo = 120, .units = 114},
        {.key = 65, .length = 7, .tempo = 120, .units = 114}};
    std::vector<uint64_t> ons;
    for (const auto& [tick, what] : Events(MidiFile(score, ""))) {
      if (what.starts_with("on ")) ons.push_back(tick);
    }
    EXPECT_EQ(ons, (std::vector<uint64_t>{0, 15360, 17920, 19017}));
  }
}

// Two legato quarters of one pitch are two notes, the first's off before
// the second's on at 1920; staccato sounds 3/4 of its place; a T change is
// a tempo event. The legato quarters sound 300 ticks each (0.5149265 s:
// 514926 us); T60's quarter sounds 600 ticks, to 1.5447796 s, where the
// file stands at 1.029852 s: 1029854 us.
TEST(MidiWriter, LegatoPairsStaccatoAndTempoChanges) {
  const std::vector<PlayedSound> score = {
      {.key = 72,
       .length = 4,
       .tempo = 120,
       .articulation = Articulation::kLegato,
       .units = 200},
      {.key = 72,
       .length = 4,
       .tempo = 120,
       .articulation = Articulation::kLegato,
       .units = 200},
      {.key = 74,
       .length = 4,
       .tempo = 60,
       .articulation = Articulation::kStaccato,
       .units = 400},
  };
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {0, "tempo 514926"}, {0, "on 72"},
      {1920, "off 72"},    {1920, "on 72"},
      {3840, "off 72"},    {3840, "tempo 1029854"},
      {3840, "on 74"},     {3840 + 1440, "off 74"},
      {5760, "end"},
  };
  EXPECT_EQ(Events(MidiFile(score, "")), expected);
}

}  // namespace
}  // namespace zorvelin