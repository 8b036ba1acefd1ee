// zorvelin-import as a user runs it: songs and tunes rendered to MIDI by
// zorvelin and zorvelin-tune come back the same; MIDI files written here
// with Debian's mido come in by each voice rule; broken files are refused;
// boot tunes come in and go out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr double kTicksPerSecond = 1193180.0 / 2048.0;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult Import(const std::vector<std::string>& arguments,
                 const fs::path& directory = {}) {
  return RunProgram({.arguments = arguments,
                     .directory = directory,
                     .program = BuiltProgram("zorvelin-import").string()});
}

RunResult Render(const fs::path& song, const fs::path& target) {
  return RunProgram({.arguments = {song.filename().string()},
                     .environment = {"ZORVELIN_AUDIO=file:" + target.string()},
                     .directory = song.parent_path()});
}

RunResult RenderTune(const std::string& tune, const fs::path& target) {
  return RunProgram({.arguments = {tune},
                     .environment = {"ZORVELIN_AUDIO=file:" + target.string()},
                     .program = BuiltProgram("zorvelin-tune").string()});
}

RunResult Python(const std::string& script,
                 const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunResult run = RunProgram({.arguments = all, .program = kPython});
  EXPECT_EQ(run.status, 0) << run.err;
  return run;
}

// The values zorvelin reads from a song file: the text after each line's
// last TAB, as the reader takes them.
std::string Values(const std::string& song) {
  std::string values;
  std::size_t start = 0;
  while (start < song.size()) {
    std::size_t end = song.find("\r\n", start);
    if (end == std::string::npos) end = song.size();
    const std::string line = song.substr(start, end - start);
    const std::size_t tab = line.rfind('\t');
    values += (tab == std::string::npos ? "" : line.substr(tab + 1)) + ",";
    start = end + 2;
  }
  return values;
}

// The JSON timeline without its title, which names the song or the string.
std::string Timeline(const fs::path& json) {
  std::string text = ReadAll(json);
  const std::size_t title = text.find("\"title\"");
  const std::size_t line_end = text.find('\n', title);
  if (title != std::string::npos) text.erase(title, line_end - title);
  return text;
}

// Every song file line is a label, one TAB and a value, CR LF at its end,
// and the label holds only printable ASCII: nothing the value reader could
// take for a value of its own.
void ExpectWellFormedSong(const std::string& song) {
  ASSERT_FALSE(song.empty());
  ASSERT_TRUE(song.ends_with("\r\n"));
  std::size_t start = 0;
  while (start < song.size()) {
    const std::size_t end = song.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = song.substr(start, end - start);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
    for (char c : line.substr(0, line.find('\t'))) {
      ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << line;
    }
    start = end + 2;
  }
}

// song → .mid by zorvelin → zorvelin-import → the same values; the song
// made plays through zorvelin with no hint and the same speaker timeline.
void ExpectSongRoundTrip(const TempDir& dir, const std::string& song) {
  const fs::path original = dir.Write("song.txt", song);
  const fs::path midi = dir.path() / "song.mid";
  RunResult render = Render(original, midi);
  ASSERT_EQ(render.status, 0) << render.err;
  RunResult imported = Import({midi.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(Values(imported.out), Values(song)) << imported.out;
  ExpectWellFormedSong(imported.out);
}

std::string GeneratedSong(std::mt19937& random) {
  std::uniform_int_distribution<int> pairs(1, 40);
  std::uniform_int_distribution<int> note(0, 84);  // 0 stands for 99
  std::uniform_int_distribution<int> length(1, 64);
  std::string song;
  for (int i = pairs(random); i > 0; --i) {
    const int value = note(random);
    song += "n\t" + std::to_string(value == 0 ? 99 : value) + "\r\n";
    song += "l\t" + std::to_string(length(random)) + "\r\n";
  }
  return song;
}

TEST(ImportRoundTrip, EveryExampleSong) {
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZORVELIN_SOURCE_DIR) / "examples")) {
    SCOPED_TRACE(entry.path().filename().string());
    TempDir dir;
    ExpectSongRoundTrip(dir, ReadAll(entry.path()));
  }
}

TEST(ImportRoundTrip, FiveHundredGeneratedSongs) {
  std::mt19937 random(29);
  TempDir dir;
  for (int i = 0; i < 500; ++i) {
    const std::string song = GeneratedSong(random);
    SCOPED_TRACE(song);
    ExpectSongRoundTrip(dir, song);
    if (HasFatalFailure()) return;
  }
}

// The song an import makes plays with no hint, in the timeline of the
// song it came from.
TEST(ImportRoundTrip, ImportedSongsPlayWithoutAHint) {
  std::mt19937 random(31);
  TempDir dir;
  for (int i = 0; i < 20; ++i) {
    const std::string song = GeneratedSong(random);
    SCOPED_TRACE(song);
    const fs::path original = dir.Write("song.txt", song);
    ASSERT_EQ(Render(original, dir.path() / "a.mid").status, 0);
    ASSERT_EQ(Render(original, dir.path() / "a.json").status, 0);
    ASSERT_EQ(Import({(dir.path() / "a.mid").string(), "-o",
                      (dir.path() / "back.txt").string()})
                  .status,
              0);
    RunResult played = Render(dir.path() / "back.txt", dir.path() / "b.json");
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");  // no hint
    EXPECT_EQ(Timeline(dir.path() / "b.json"), Timeline(dir.path() / "a.json"));
  }
}

std::string GeneratedTune(std::mt19937& random) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  static const char* const kNotes[] = {"C",  "C#", "D",  "E-", "E",  "F",
                                       "F+", "G",  "A-", "A",  "B-", "B"};
  std::string tune;
  for (int i = pick(1, 24); i > 0; --i) {
    switch (pick(0, 9)) {
      case 0:
        tune += "T" + std::to_string(pick(32, 255));
        break;
      case 1:
        tune += std::string("M") + "NLS"[pick(0, 2)];
        break;
      case 2:
        tune += "L" + std::to_string(pick(1, 64));
        break;
      case 3:
        tune += "O" + std::to_string(pick(0, 6));
        break;
      case 4:
        tune +=
            "P" + std::to_string(pick(1, 64)) + std::string(pick(0, 2), '.');
        break;
      case 5:
        tune += "N" + std::to_string(pick(0, 84)) +
                (pick(0, 1) ? ";" + std::to_string(pick(1, 64)) : "");
        break;
      default:
        tune += kNotes[pick(0, 11)] +
                (pick(0, 1) ? std::to_string(pick(1, 64)) : "") +
                std::string(pick(0, 3) == 0 ? pick(1, 3) : 0, '.');
    }
    tune += ' ';
  }
  return tune + "C";
}

// tune → .mid by zorvelin-tune → zorvelin-import --tune → the same speaker
// timeline when played.
TEST(ImportRoundTrip, ThreeHundredGeneratedTunes) {
  std::mt19937 random(27);
  TempDir dir;
  const fs::path midi = dir.path() / "t.mid";
  const fs::path before = dir.path() / "a.json";
  const fs::path after = dir.path() / "b.json";
  for (int i = 0; i < 300; ++i) {
    const std::string tune = GeneratedTune(random);
    SCOPED_TRACE(tune);
    ASSERT_EQ(RenderTune(tune, midi).status, 0);
    ASSERT_EQ(RenderTune(tune, before).status, 0);
    RunResult imported = Import({"--tune", midi.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_TRUE(imported.out.ends_with("\n"));
    const std::string back = imported.out.substr(0, imported.out.size() - 1);
    SCOPED_TRACE(back);
    ASSERT_EQ(RenderTune(back, after).status, 0);
    ASSERT_EQ(Timeline(after), Timeline(before));
  }
}

// The chords file: a melody of eight quarters in track 1 (channel 1) over
// triads in track 2 (channel 2), contiguous, the third starting off the
// beat, and a drum on channel 10 on each beat; the tempo goes from 0.5 s to
// 0.4 s a quarter at the second bar. mido writes running status wherever
// two messages of a track share a status byte; the script checks that the
// file it wrote holds some.
constexpr const char* kWriteChords = R"(
import sys, mido
midi = mido.MidiFile(type=1, ticks_per_beat=480)
melody, chords = mido.MidiTrack(), mido.MidiTrack()
midi.tracks += [melody, chords]
events = {0: [], 1: []}
events[0] += [(0, mido.MetaMessage('set_tempo', tempo=500000)),
              (1920, mido.MetaMessage('set_tempo', tempo=400000))]
for i, key in enumerate([72, 74, 76, 77, 79, 77, 76, 74]):
    events[0] += [(480 * i, mido.Message('note_on', note=key, velocity=90)),
                  (480 * i + 420, mido.Message('note_on', note=key, velocity=0))]
    events[1] += [(480 * i, mido.Message('note_on', channel=9, note=36, velocity=90)),
                  (480 * i + 100, mido.Message('note_off', channel=9, note=36))]
for start, end, keys in [(0, 960, [48, 52, 55]), (960, 2160, [53, 57, 60]),
                         (2160, 2880, [55, 59, 62]), (2880, 3840, [48, 52, 55])]:
    for key in keys:
        events[1] += [(start, mido.Message('note_on', channel=1, note=key, velocity=70)),
                      (end, mido.Message('note_on', channel=1, note=key, velocity=0))]
for number, track in [(0, melody), (1, chords)]:
    now = 0
    for at, message in sorted(events[number], key=lambda e: (e[0], e[1].type == 'note_on' and e[1].velocity > 0)):
        track.append(message.copy(time=at - now))
        now = at
midi.save(sys.argv[1])
data = open(sys.argv[1], 'rb').read()
assert bytes([0x00, 0x3C, 0x46]) in data or bytes([0x00, 0x34, 0x46]) in data, 'no running status'
)";

// The sounding stretches of a JSON timeline: start and MIDI note.
constexpr const char* kSoundingStarts = R"(
import sys, json
for s in json.load(open(sys.argv[1]))['stretches']:
    if s['sounding']:
        print(s['start_tick'], s['midi_note'])
)";

// Note starts of a MIDI file in seconds, as mido times them.
constexpr const char* kMidoOnsets = R"(
import sys, mido
now = 0
for message in mido.MidiFile(sys.argv[1]):
    now += message.time
    if message.type == 'note_on' and message.velocity > 0 and message.channel == int(sys.argv[2]):
        print('%.6f %d' % (now, message.note))
)";

struct Onset {
  double seconds;
  int key;
};

std::vector<Onset> Onsets(const std::string& lines, double scale) {
  std::vector<Onset> onsets;
  std::istringstream in(lines);
  double at = 0;
  int key = 0;
  while (in >> at >> key) onsets.push_back({at * scale, key});
  return onsets;
}

// The "N notes left out" count and the difference in ms the import states.
int Dropped(const std::string& err) {
  const std::size_t at = err.find(" left out by the voice rule");
  if (at == std::string::npos) return 0;
  return std::stoi(err.substr(
      err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1));
}
double StatedMs(const std::string& err) {
  const std::size_t at = err.find(") is ");
  EXPECT_NE(at, std::string::npos) << err;
  return std::stod(err.substr(at + 5));
}

// The values after each label's TAB, notes and lengths apart.
std::vector<int> NoteValues(const std::string& song) {
  std::vector<int> values;
  std::istringstream in(Values(song));
  std::string value;
  bool note = true;
  while (std::getline(in, value, ',')) {
    if (note) values.push_back(std::stoi(value));
    note = !note;
  }
  return values;
}
std::vector<int> LengthValues(const std::string& song) {
  std::vector<int> values;
  std::istringstream in(Values(song));
  std::string value;
  bool note = true;
  while (std::getline(in, value, ',')) {
    if (!note) values.push_back(std::stoi(value));
    note = !note;
  }
  return values;
}

class ImportChords : public ::testing::Test {
 protected:
  void SetUp() override { Python(kWriteChords, {chords_.string()}); }
  TempDir dir_;
  fs::path chords_ = dir_.path() / "chords.mid";
};

// Expected by hand from the file above (song notes are MIDI keys less 35).
TEST_F(ImportChords, EachVoiceRule) {
  struct Case {
    std::string rule;
    std::vector<int> notes;
    std::vector<int> lengths;
    int dropped;
  };
  const Case cases[] = {
      // The melody; the triads and the drums left out.
      {"highest",
       {37, 39, 41, 42, 44, 42, 41, 39},
       {4, 4, 4, 4, 4, 4, 4, 4},
       20},
      // The bass: C half, F for five eighths (half and eighth tied), G for
      // three (quarter and eighth), C half.
      {"lowest", {13, 18, 18, 20, 20, 13}, {2, 2, 8, 4, 8, 2}, 24},
      // The melody, but the off-beat triad's top note (62, D4) starts last
      // at the sixth eighth and cuts G5 to an eighth; triads starting with
      // a melody note give way to it, the highest of what starts at once.
      {"newest",
       {37, 39, 41, 42, 44, 27, 42, 41, 39},
       {4, 4, 4, 4, 8, 8, 4, 4, 4},
       19},
      // The triads' top notes.
      {"channel:2", {20, 25, 25, 27, 27, 20}, {2, 2, 8, 4, 8, 2}, 24},
      {"track:1",
       {37, 39, 41, 42, 44, 42, 41, 39},
       {4, 4, 4, 4, 4, 4, 4, 4},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    RunResult run = Import({"--voice", c.rule, chords_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(NoteValues(run.out), c.notes) << run.out;
    EXPECT_EQ(LengthValues(run.out), c.lengths) << run.out;
    EXPECT_EQ(Dropped(run.err), c.dropped) << run.err;
  }
}

// The drums only when their channel is named: every note is C2 (key 36,
// song note 1), and nothing else is kept.
// A rule that keeps nothing is a failure, said in one line: the 8 melody
// notes, 12 of the triads and 8 drums are all left out.
TEST_F(ImportChords, ARuleThatKeepsNothing) {
  RunResult run = Import({"--voice", "track:3", chords_.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zorvelin-import: " + chords_.string() +
                         ": no note to import (28 in the file, 28 left out by "
                         "the voice rule)\n");
}

TEST_F(ImportChords, ThePercussionChannelWhenNamed) {
  RunResult run = Import({"--voice", "channel:10", chords_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int> notes = NoteValues(run.out);
  notes.erase(std::remove(notes.begin(), notes.end(), 99), notes.end());
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 1),
            static_cast<long>(notes.size()));
  EXPECT_EQ(Dropped(run.err), 20);
}

// The melody played: its speaker timeline's note starts lie within the
// stated difference (and a tick) of mido's times for the file, in score
// time (the song's tempo 120 against the file's two) and in real time.
TEST_F(ImportChords, PlaysWithinTheStatedDifference) {
  const std::vector<Onset> file =
      Onsets(Python(kMidoOnsets, {chords_.string(), "0"}).out, 1.0);
  ASSERT_EQ(file.size(), 8u);
  for (const char* time : {"score", "real"}) {
    SCOPED_TRACE(time);
    const fs::path song = dir_.path() / "melody.txt";
    RunResult run =
        Import({"--time", time, chords_.string(), "-o", song.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const double stated = StatedMs(run.err);
    ASSERT_EQ(Render(song, dir_.path() / "melody.json").status, 0);
    const std::vector<Onset> played = Onsets(
        Python(kSoundingStarts, {(dir_.path() / "melody.json").string()}).out,
        1.0 / kTicksPerSecond);
    ASSERT_EQ(played.size(), file.size());
    double largest = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
      EXPECT_EQ(played[i].key, file[i].key);
      const double difference = std::fabs(played[i].seconds - file[i].seconds);
      largest = std::max(largest, difference);
      EXPECT_LE(difference * 1e3, stated + 1e3 / kTicksPerSecond) << i;
    }
    // In real time, the nearest value to each note: the song's quarter
    // (0.513 s) against the file's 0.5 s and 0.4 s drifts until a shorter
    // value is nearer, by at most about half an eighth. In score time,
    // tempo 120 against 150 in the second bar.
    if (std::string(time) == "real") {
      EXPECT_LT(largest, 0.13);
    } else {
      EXPECT_GT(largest, 0.3);
    }
  }
}

// frere.mid as zorvelin renders it, read by mido: every note start on the
// sixteenth grid, 4/4 bars of four quarters, and mido's seconds within 1%
// of each note's time (its start to the next) of the onsets heard in the WAV.
constexpr const char* kGrid = R"(
import sys, mido
midi = mido.MidiFile(sys.argv[1])
print('division', midi.ticks_per_beat)
now = 0
for message in midi.tracks[0]:
    now += message.time
    if message.type == 'time_signature':
        print('meter', message.numerator, message.denominator)
    if message.type == 'note_on' and message.velocity > 0:
        print('start', now)
    if message.type == 'end_of_track':
        print('end', now)
)";

TEST(ImportFrere, OnTheGridAndInTheSpeakersTime) {
  TempDir dir;
  const fs::path song = dir.Write(
      "frere.txt",
      ReadAll(fs::path(ZORVELIN_SOURCE_DIR) / "examples" / "frere.txt"));
  const fs::path midi = dir.path() / "frere.mid";
  const fs::path json = dir.path() / "frere.json";
  ASSERT_EQ(Render(song, midi).status, 0);
  ASSERT_EQ(Render(song, json).status, 0);
  std::istringstream grid(Python(kGrid, {midi.string()}).out);
  std::string word;
  int division = 0;
  int starts = 0;
  while (grid >> word) {
    if (word == "division") {
      grid >> division;
      EXPECT_EQ(division, 1920);
    } else if (word == "meter") {
      int numerator = 0, denominator = 0;
      grid >> numerator >> denominator;
      EXPECT_EQ(numerator, 4);
      EXPECT_EQ(denominator, 4);
    } else if (word == "start") {
      long tick = 0;
      grid >> tick;
      EXPECT_EQ(tick % (division / 4), 0) << tick;
      ++starts;
    } else if (word == "end") {
      long tick = 0;
      grid >> tick;
      EXPECT_EQ(tick % division, 0) << "a part of a beat at the end";
    }
  }
  EXPECT_EQ(starts, 64);
  // The speaker's onsets, tick-exact, as the WAV's regions also show them.
  const std::vector<Onset> heard = Onsets(
      Python(kSoundingStarts, {json.string()}).out, 1.0 / kTicksPerSecond);
  const std::vector<Onset> file =
      Onsets(Python(kMidoOnsets, {midi.string(), "0"}).out, 1.0);
  ASSERT_EQ(heard.size(), file.size());
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].key, file[i].key);
    const double note = heard[i + 1].seconds - heard[i].seconds;
    EXPECT_LE(std::fabs(file[i].seconds - heard[i].seconds), 0.01 * note);
    EXPECT_LE(std::fabs((file[i + 1].seconds - file[i].seconds) - note),
              0.01 * note);
  }
}

// Boot tunes as song files, their notes and lengths worked out by hand: the
// nearest note to each pitch (A4 for 450 Hz, D4 for 300, B5 for 1000; 99
// for a rest) and the length whose time at tempo 120 comes nearest, each
// place kept to the tune's seconds. A length L of a note lasts 1.5 ticks of
// 1/582.6 s for each of 7/8 and 1/8 of 800/L units, rounded down apart; a
// rest 1.5 ticks for each of its 800/L units.
TEST(ImportBootTune, AsSongFiles) {
  struct Case {
    std::string tune;
    std::string values;
  };
  const Case cases[] = {
      // The boot loader's own example: 440 Hz for 1/8 s, 72.8 ticks; a
      // sixteenth is 75 ticks.
      {"480 440 1", "34,16,"},
      // Tempo 60: a second is 582.6 ticks; a half note 600, a half rest
      // 600; then 2 s to 3.0 s, 1130 ticks: a whole note, 1200.
      {"60 262 1 0 1 392 2", "25,2,99,2,32,1,"},
      // Tempo 1000, 60 ms beats: 180 ms (104.9 ticks), 1/11 is 107; the
      // rest to 300 ms (67.8 ticks left), 1/18 is 66; 300 ms to 600 ms
      // (176.6 left), 1/7 is 169; 420 ms to 1020 ms (252.3 left), 1/5 is
      // 240.
      {"1000 450 3 0 2 300 5 1000 7", "34,11,99,18,27,7,48,5,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tune);
    RunResult run = Import({"--boot", c.tune});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Values(run.out), c.values) << run.out;
    ExpectWellFormedSong(run.out);
  }
}

// The same tune from a file of a boot loader's settings.
TEST(ImportBootTune, FromASettingsFile) {
  TempDir dir;
  const fs::path settings = dir.Write(
      "grub", "GRUB_TIMEOUT=5\nGRUB_INIT_TUNE=\"480 440 1\"\nGRUB_X=1\n");
  RunResult run = Import({"--boot", settings.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Values(run.out), "34,16,");
}

// The exported line's pitches and durations.
struct BootNote {
  int hz;
  double ms;
};
std::vector<BootNote> BootNotes(const std::string& line, int* tempo) {
  std::istringstream in(line);
  in >> *tempo;
  std::vector<BootNote> notes;
  int hz = 0;
  double beats = 0;
  while (in >> hz >> beats) {
    const double ms = beats * 60000.0 / *tempo;
    if (!notes.empty() && notes.back().hz == hz) {
      notes.back().ms += ms;  // a tie
    } else {
      notes.push_back({hz, ms});
    }
  }
  return notes;
}

// Boot tunes made music strings, played and exported back as boot tunes:
// the same pitches (each the speaker's Hz for the nearest note: 440 for
// 450, 294 for 300, 988 for 1000, worked out from the notes' 4186 to 7902
// Hz of the top octave halved) and the same durations, each place within
// 2.5 ms (a speaker tick and a half, and the export's rounding to 1 ms).
TEST(ImportBootTune, PlayAndExportBack) {
  struct Case {
    std::string tune;
    std::vector<BootNote> expected;
  };
  const Case cases[] = {
      {"480 440 1", {{440, 125}}},
      {"60 262 1 0 1 392 2", {{262, 1000}, {0, 1000}, {392, 2000}}},
      {"1000 450 3 0 2 300 5 1000 7",
       {{440, 180}, {0, 120}, {294, 300}, {988, 420}}},
      // A note longer than the longest value, tied; a rest first.
      {"60 0 1 523 20", {{0, 1000}, {523, 20000}}},
  };
  TempDir dir;
  const fs::path grub = dir.path() / "back.grub";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tune);
    RunResult imported = Import({"--boot", c.tune, "--tune"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string tune = imported.out.substr(0, imported.out.size() - 1);
    ASSERT_EQ(RenderTune(tune, grub).status, 0) << tune;
    const std::string line = ReadAll(grub);
    ASSERT_TRUE(line.ends_with("\n"));
    int tempo = 0;
    const std::vector<BootNote> back = BootNotes(line, &tempo);
    EXPECT_EQ(tempo, 60000);
    ASSERT_EQ(back.size(), c.expected.size()) << line;
    double expected_at = 0;
    double back_at = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(back[i].hz, c.expected[i].hz);
      expected_at += c.expected[i].ms;
      back_at += back[i].ms;
      EXPECT_NEAR(back_at, expected_at, 2.5);
    }
  }
}

// A song's .grub line, read back by the import: played, the same timeline
// (the same counts), every stretch within 1 ms of where it was.
TEST(ImportBootTune, TheExportReadBackGivesTheSameTimeline) {
  TempDir dir;
  const fs::path song = dir.Write(
      "frere.txt",
      ReadAll(fs::path(ZORVELIN_SOURCE_DIR) / "examples" / "frere.txt"));
  ASSERT_EQ(Render(song, dir.path() / "frere.grub").status, 0);
  ASSERT_EQ(Render(song, dir.path() / "a.json").status, 0);
  RunResult imported =
      Import({"--boot", (dir.path() / "frere.grub").string(), "--tune"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(RenderTune(imported.out.substr(0, imported.out.size() - 1),
                       dir.path() / "b.json")
                .status,
            0);
  constexpr const char* kStretches = R"(
import sys, json
for s in json.load(open(sys.argv[1]))['stretches']:
    print(s['start_tick'], s['divisor'] if s['sounding'] else 0)
)";
  std::istringstream a(
      Python(kStretches, {(dir.path() / "a.json").string()}).out);
  std::istringstream b(
      Python(kStretches, {(dir.path() / "b.json").string()}).out);
  int count = 0;
  long a_tick = 0, a_divisor = 0, b_tick = 0, b_divisor = 0;
  while (a >> a_tick >> a_divisor) {
    ASSERT_TRUE(b >> b_tick >> b_divisor);
    EXPECT_EQ(a_divisor, b_divisor) << count;
    EXPECT_LE(std::fabs(a_tick - b_tick) / kTicksPerSecond, 0.001) << count;
    ++count;
  }
  EXPECT_FALSE(b >> b_tick);
  EXPECT_EQ(count, 129);
}

TEST(ImportBootTune, BrokenTunes) {
  for (const char* tune :
       {"480 440", "480 440 1 2", "480 a 1", "0 440 1", ""}) {
    SCOPED_TRACE(tune);
    RunResult run = Import({"--boot", tune});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("zorvelin-import: ")) << run.err;
    EXPECT_NE(run.err.find("(at byte "), std::string::npos) << run.err;
  }
}

// The program: its help and version, a broken file (one line, the offset,
// status 1, nothing written, a target left as it was), and the targets a
// render refuses.
TEST(ImportProgram, HelpAndVersion) {
  RunResult help = Import({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: zorvelin-import")) << help.out;
  RunResult bare = Import({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, help.out);
  RunResult version = Import({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zorvelin-import 0.2.0\n");
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--colour", "a.mid"},
        {"--voice", "loudest", "a.mid"},
        {"--voice", "channel:17", "a.mid"},
        {"--time", "late", "a.mid"},
        {"a.mid", "b.mid"},
        {"-o"}}) {
    RunResult run = Import(wrong);
    EXPECT_EQ(run.status, 1) << wrong[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(ImportProgram, ABrokenFileWritesNothing) {
  TempDir dir;
  // A track chunk that claims more bytes than the file holds.
  const fs::path broken = dir.Write(
      "broken.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x40\0\x90"
                                "\x3C\x40",
                                26));
  const fs::path target = dir.Write("song.txt", "kept\t1\r\n");
  RunResult run = Import({broken.string(), "-o", target.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zorvelin-import: " + broken.string() +
                ": the chunk of 64 bytes begun here runs past the end of the "
                "file (4 bytes are left) (at byte 14)\n");
  EXPECT_EQ(ReadAll(target), "kept\t1\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            2);
}

TEST(ImportProgram, TargetsRefused) {
  TempDir dir;
  const fs::path song = dir.Write("a.txt", "n\t37\r\nl\t4\r\n");
  ASSERT_EQ(Render(song, dir.path() / "a.mid").status, 0);
  const fs::path midi = dir.path() / "a.mid";
  const std::string before = ReadAll(midi);
  for (const fs::path& target : {dir.path(), midi}) {
    RunResult run = Import({midi.string(), "-o", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(ReadAll(midi), before);
  RunResult written =
      Import({midi.string(), "-o", (dir.path() / "b.txt").string()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(Values(ReadAll(dir.path() / "b.txt")), "37,4,");
}

}  // namespace
}  // namespace zorvelin::testing