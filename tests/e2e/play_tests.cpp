// Songs from the command line to sound: the worked example rendered and
// measured, every example song against the timeline its values give (as a
// file and through SDL's disk driver), the screen left behind in a real
// terminal, and songs whose values make playing fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "tmux_session.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

using std::chrono::seconds;

// The events a song's values give at the program's tempo of 120 with
// normal articulation: (sounding, ticks, divisor).
struct Event {
  bool sounding;
  int ticks;
  int divisor;
};

// Worked out by hand for the values the example songs use. A note n sounds
// at F[(n - 1) mod 12] of the top octave shifted right by 6 - (n - 1) div 12
// bits, rounding half up (N25: (4186 + 8) div 16 = 262 Hz), on divisor
// 1193180 div f.
int DivisorOfNote(int note) {
  struct Note {
    int note;
    int divisor;  // beside it, f in Hz
  };
  static const Note kNotes[] = {
      {17, 7231},  // 165
      {18, 6818},  // 175
      {20, 6087},  // 196
      {22, 5423},  // 220
      {24, 4830},  // 247
      {25, 4554},  // 262
      {27, 4058},  // 294
      {29, 3615},  // 330
      {30, 3418},  // 349
      {32, 3043},  // 392
      {34, 2711},  // 440
      {36, 2415},  // 494
      {37, 2281},  // 523
  };
  for (const Note& n : kNotes) {
    if (n.note == note) {
      return n.divisor;
    }
  }
  ADD_FAILURE() << "note " << note << " is not in the table";
  return 0;
}

// At tempo 120 a note of length L lasts d = 96000 div (120 L) units; its
// sounding part is (7 d) div 8 units and its gap d div 8, a rest all of d;
// a unit is 1.5 ticks, rounded down.
struct Length {
  int length;
  int sound_ticks;
  int gap_ticks;
  int rest_ticks;
};
const Length& TicksOfLength(int length) {
  static const Length kLengths[] = {
      {2, 525, 75, 600},  // d = 400: 350 + 50 units
      {3, 348, 49, 399},  // d = 266: 232 + 33 units
      {4, 262, 37, 300},  // d = 200: 175 + 25 units
      {8, 130, 18, 150},  // d = 100: 87 + 12 units
  };
  for (const Length& l : kLengths) {
    if (l.length == length) {
      return l;
    }
  }
  ADD_FAILURE() << "length " << length << " is not in the table";
  return kLengths[0];
}

std::vector<Event> Timeline(const std::vector<std::pair<int, int>>& pairs) {
  std::vector<Event> events;
  for (auto [note, length] : pairs) {
    const Length& ticks = TicksOfLength(length);
    if (note == 99) {
      events.push_back({false, ticks.rest_ticks, 18});
      continue;
    }
    events.push_back({true, ticks.sound_ticks, DivisorOfNote(note)});
    events.push_back({false, ticks.gap_ticks, 18});
  }
  return events;
}

// The values of a song file: the text after each line's last TAB.
std::vector<std::pair<int, int>> SongPairs(const std::filesystem::path& file) {
  std::vector<int> values;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line, '\r')) {
    if (!line.empty() && line[0] == '\n') {
      line.erase(0, 1);
    }
    if (line.empty() && lines.peek() == EOF) {
      break;
    }
    std::size_t tab = line.rfind('\t');
    values.push_back(
        tab == std::string::npos ? 0 : std::stoi(line.substr(tab + 1)));
  }
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    pairs.emplace_back(values[i], values[i + 1]);
  }
  return pairs;
}

std::filesystem::path Example(const std::string& name) {
  return std::filesystem::path(ZORVELIN_SOURCE_DIR) / "examples" / name;
}

// Checks that `wav` holds exactly the sounding events of `events`, each
// starting at its exact tick and at its frequency.
void ExpectTimeline(const Wav& wav, const std::vector<Event>& events) {
  std::vector<Region> regions = FindRegions(wav);
  // Back-to-back sounding events of one region are not split by silence;
  // in these songs every note is followed by its gap, so they are not.
  std::vector<std::pair<double, const Event*>> sounding;
  double tick = 0;
  for (const Event& event : events) {
    if (event.sounding) {
      sounding.emplace_back(tick, &event);
    }
    tick += event.ticks;
  }
  ASSERT_EQ(regions.size(), sounding.size());
  const double slack = TicksToFrames(1.0 / 3.0, wav.rate_hz);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    const Event& event = *sounding[i].second;
    EXPECT_NEAR(static_cast<double>(regions[i].start_frame),
                TicksToFrames(sounding[i].first, wav.rate_hz), slack);
    EXPECT_NEAR(static_cast<double>(regions[i].end_frame),
                TicksToFrames(sounding[i].first + event.ticks, wav.rate_hz),
                slack);
    ASSERT_FALSE(regions[i].tones.empty());
    double expected_hz = kClockHz / event.divisor;
    EXPECT_NEAR(regions[i].tones[0].freq_hz, expected_hz, 0.001 * expected_hz);
  }
  EXPECT_GE(static_cast<double>(wav.samples.size()) + 1,
            TicksToFrames(tick, wav.rate_hz));
}

TEST(PlayRoad, WorkedExampleRendersAndEndsWell) {
  TempDir dir;
  dir.Write("song.txt", "a\t37\r\nb\t8\r\nc\t99\r\nd\t4\r\nno tab\r\n");
  std::string wav_path = (dir.path() / "out.wav").string();
  RunResult result =
      RunProgram({.arguments = {"song.txt"},
                  .environment = {"ZORVELIN_AUDIO=file:" + wav_path},
                  .directory = dir.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "parsing....Done playing.\r\n");
  Wav wav = ReadWav(wav_path);
  ASSERT_EQ(wav.rate_hz, 48000);
  // 523 Hz (divisor 2281) for 130 ticks, then 18 + 300 ticks of silence:
  // the rest now plays to its end.
  std::vector<Region> regions = FindRegions(wav);
  ASSERT_EQ(regions.size(), 1u);
  const double slack = TicksToFrames(1.0 / 3.0, 48000);
  EXPECT_NEAR(static_cast<double>(regions[0].start_frame), 0, slack);
  EXPECT_NEAR(static_cast<double>(regions[0].end_frame),
              TicksToFrames(130, 48000), slack);
  ASSERT_FALSE(regions[0].tones.empty());
  EXPECT_NEAR(regions[0].tones[0].freq_hz, kClockHz / 2281, 0.5);
  EXPECT_GE(static_cast<double>(wav.samples.size()) + 1,
            TicksToFrames(448, 48000));
  std::size_t silent_from = regions[0].end_frame + 48;
  EXPECT_LT(Rms(wav, silent_from, wav.samples.size()), 0.001);
}

TEST(PlayRoad, WithoutAnAudioDeviceItSaysSoOnceAndPlaysInRealTime) {
  TempDir dir;
  dir.Write("song.txt", "a\t37\r\nb\t8\r\nc\t99\r\nd\t4\r\n");
  RunResult result = RunProgram(
      {.arguments = {"song.txt"},
       .environment = {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=nosuchdriver"},
       .directory = dir.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "parsing....Done playing.\r\n");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
      << result.err;
  EXPECT_EQ(result.err.rfind("zorvelin: ", 0), 0u) << result.err;
  // 448 ticks of 2048 / 1193180 s: the tune still takes its time.
  EXPECT_GE(result.elapsed.count(), 760);
}

TEST(PlayRoad, DonePlayingAloneOnTheFirstRow) {
  TempDir dir;
  dir.Write("song.txt", "a\t37\r\nb\t8\r\nc\t99\r\nd\t4\r\nno tab\r\n");
  TmuxSession tmux(80, 25);
  tmux.Type("cd " + dir.path().string());
  tmux.Type(BuiltProgram("zorvelin").string() + " song.txt; sleep 30");
  PaneState state = tmux.WaitFor(
      [](const PaneState& s) {
        return !s.rows.empty() && s.rows[0] == "Done playing.";
      },
      seconds(20));
  ASSERT_FALSE(state.rows.empty());
  EXPECT_EQ(state.rows[0], "Done playing.");
  for (std::size_t row = 1; row < state.rows.size(); ++row) {
    EXPECT_EQ(state.rows[row], "") << "row " << row + 1;
  }
  EXPECT_EQ(state.cursor_row, 2);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_TRUE(state.cursor_visible);
  EXPECT_EQ(state.scroll_top, 1);
  EXPECT_EQ(state.scroll_bottom, 25);
}

class ExampleSong : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleSong, RendersToTheTimelineOfItsValues) {
  TempDir dir;
  std::string wav_path = (dir.path() / "out.wav").string();
  RunResult result =
      RunProgram({.arguments = {Example(GetParam()).string()},
                  .environment = {"ZORVELIN_AUDIO=file:" + wav_path}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  ExpectTimeline(ReadWav(wav_path), Timeline(SongPairs(Example(GetParam()))));
}

TEST_P(ExampleSong, PlaysLiveWithoutGapsThroughTheDiskDriver) {
  TempDir dir;
  std::string wav_path = (dir.path() / "out.wav").string();
  std::string raw_path = (dir.path() / "disk.raw").string();
  RunResult rendered =
      RunProgram({.arguments = {Example(GetParam()).string()},
                  .environment = {"ZORVELIN_AUDIO=file:" + wav_path}});
  ASSERT_EQ(rendered.status, 0);
  RunResult live =
      RunProgram({.arguments = {Example(GetParam()).string()},
                  .environment = {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
                                  "SDL_DISKAUDIOFILE=" + raw_path}});
  ASSERT_EQ(live.status, 0) << live.err;
  Wav file = ReadWav(wav_path);
  Wav disk = ReadRaw16(raw_path, 48000);
  // The device starts with silence of its own; from the first sounding
  // sample on, the live stream is the file render, sample for sample, so no
  // event started late (the queue never ran dry).
  std::size_t file_start = FirstLoud(file.samples, 0, 0.01);
  std::size_t disk_start = FirstLoud(disk.samples, 0, 0.01);
  ASSERT_LT(file_start, file.samples.size());
  ASSERT_LT(disk_start, disk.samples.size());
  std::size_t length = file.samples.size() - file_start;
  ASSERT_GE(disk.samples.size() - disk_start, length);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::abs(file.samples[file_start + i] - disk.samples[disk_start + i]) >
        1.5 / 32768) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleSong,
                         ::testing::Values("scale.txt", "odetojoy.txt",
                                           "twinkle.txt", "frere.txt",
                                           "yankee.txt"));

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

TEST(PlayRoad, BadValuesReportIllegalFunctionCall) {
  struct Case {
    const char* name;
    std::string song;
    bool sounds_before;  // whether notes before the bad value are heard
  };
  const Case cases[] = {
      {"length 0 before the queue fills", "n\t37\r\nl\t4\r\nn\t37\r\nl\t0\r\n",
       false},
      {"note 85 before the queue fills", "n\t85\r\nl\t4\r\n", false},
      {"bad value after 40 notes",
       Repeat("n\t37\r\nl\t64\r\n", 40) + "n\t85\r\nl\t4\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("song.txt", c.song);
    std::string wav_path = (dir.path() / "out.wav").string();
    RunResult result =
        RunProgram({.arguments = {"song.txt"},
                    .environment = {"ZORVELIN_AUDIO=file:" + wav_path},
                    .directory = dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.out.find("\r\nIllegal function call in line No line number "
                        "in module ZORVELIN at address "),
        std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Done playing."), std::string::npos);
    if (c.sounds_before) {
      EXPECT_GE(FindRegions(ReadWav(wav_path)).size(), 1u);
    } else {
      // Nothing was played, so no render takes the place of what was there
      // (nothing).
      EXPECT_FALSE(std::filesystem::exists(wav_path));
    }
  }
}

TEST(PlayRoad, SongTooLargeForTheStringSpace) {
  TempDir dir;
  // 12,000 values of "37" make a value list of 36,001 bytes: the list and
  // the driver's copy of it cannot both be held.
  dir.Write("song.txt", Repeat("n\t37\r\nl\t64\r\n", 6000));
  RunResult result =
      RunProgram({.arguments = {"song.txt"}, .directory = dir.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\r\nOut of string space in line"),
            std::string::npos)
      << result.out.substr(0, 200);
}

}  // namespace
}  // namespace zorvelin::testing
