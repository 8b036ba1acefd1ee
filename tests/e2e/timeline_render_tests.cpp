// What the speaker did, rendered as a MIDI file, a piano roll and a JSON
// timeline, read back by tools that are not ours: Debian's mido and midicsv
// for the MIDI file, Python's json and xml.etree, and rsvg-convert for the
// picture. A tune worked out by hand gives its notes at their exact ticks,
// every example song agrees with its own WAV render, and a render is the
// same byte for byte each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

// Debian's own interpreter, where python3-mido is installed (a python3
// earlier on PATH may not have it).
constexpr const char* kPython = "/usr/bin/python3";

RunResult Python(const std::string& script, const fs::path& file) {
  RunResult run = RunProgram(
      {.arguments = {"-c", script, file.string()}, .program = kPython});
  EXPECT_EQ(run.status, 0) << run.err;
  return run;
}

// The MIDI file as mido reads it: one line for each event that matters,
// with its absolute tick.
constexpr const char* kReadMidi = R"(
import sys, mido
midi = mido.MidiFile(sys.argv[1])
print('type', midi.type, 'tracks', len(midi.tracks), 'division',
      midi.ticks_per_beat)
tick = 0
for message in midi.tracks[0]:
    tick += message.time
    if message.type == 'note_on' and message.velocity > 0:
        print('on', tick, message.note, 'channel', message.channel)
    elif message.type in ('note_on', 'note_off'):
        print('off', tick, message.note)
    elif message.type == 'set_tempo':
        print('tempo', tick, message.tempo)
    elif message.type == 'track_name':
        print('name', message.name)
    elif message.type == 'program_change':
        print('program', tick, message.program)
    elif message.type == 'marker':
        print('marker', tick, message.text)
    elif message.type == 'end_of_track':
        print('end', tick)
)";

// The notes of a MIDI file as mido times them under its tempo map: the
// seconds of each note's on and off, and its key.
constexpr const char* kMidiSeconds = R"(
import sys, mido
now = 0
for message in mido.MidiFile(sys.argv[1]):
    now += message.time
    if message.type == 'note_on' and message.velocity > 0:
        print('on %.7f %d' % (now, message.note))
    elif message.type in ('note_on', 'note_off'):
        print('off %.7f %d' % (now, message.note))
)";

constexpr const char* kReadJson = R"(
import sys, json
timeline = json.load(open(sys.argv[1], encoding='utf-8'))
print('title', timeline['title'])
print('rate', repr(timeline['ticks_per_second']))
print('length', timeline['length_ticks'])
for s in timeline['stretches']:
    print(s['start_tick'], s['ticks'], s['divisor'], s['midi_note'],
          s['sounding'], '%.3f' % s['frequency_hz'])
)";

constexpr const char* kReadSvg = R"(
import sys, xml.etree.ElementTree as tree
svg = '{http://www.w3.org/2000/svg}'
root = tree.parse(sys.argv[1]).getroot()
print('size', root.get('width'), root.get('height'))
print('title', root.find(svg + 'title').text)
for rect in root.iter(svg + 'rect'):
    if rect.get('class') == 'note':
        print('bar', rect.get('x'), rect.get('y'), rect.get('width'),
              rect.get('height'))
for text in root.iter(svg + 'text'):
    if text.get('class') == 'pitch':
        print('pitch', text.text, text.get('y'))
)";

RunOptions Tune(const std::string& tune, const fs::path& target) {
  return {.arguments = {tune},
          .environment = {"ZORVELIN_AUDIO=file:" + target.string()},
          .program = BuiltProgram("zorvelin-tune").string()};
}

RunOptions Zorvelin(const fs::path& song, const fs::path& target) {
  return {.arguments = {song.string()},
          .environment = {"ZORVELIN_AUDIO=file:" + target.string()}};
}

// One stretch as the JSON gives it.
struct Stretch {
  int start_tick;
  int ticks;
  int divisor;
  int midi_note;  // -1 for silence
};

std::string JsonLines(const std::vector<Stretch>& stretches) {
  std::ostringstream lines;
  char frequency[32];
  for (const Stretch& s : stretches) {
    std::snprintf(frequency, sizeof frequency, "%.3f", 1193180.0 / s.divisor);
    lines << s.start_tick << ' ' << s.ticks << ' ' << s.divisor << ' '
          << (s.midi_note < 0 ? "None" : std::to_string(s.midi_note)) << ' '
          << (s.midi_note < 0 ? "False" : "True") << ' ' << frequency << '\n';
  }
  return lines.str();
}

// The tune, worked out by hand. At tempo 120 a length-8 note is d = 96000
// div (120 x 8) = 100 units: a sounding part of 7d div 8 = 87 units (130
// ticks at 1.5 a unit) and a gap of 12 (18 ticks); N0 at length 4 is a
// rest of 200 units (300 ticks). At tempo 60 a quarter is 400 units: 350 +
// 50 (525 + 75 ticks) in normal articulation, 400 (600 ticks) and no gap
// legato, and P4 a rest of 600 ticks. Divisors are 1193180 div f: N37 523 Hz
// 2281, N25 262 Hz 4554, N38 (4435 + 4) div 8 = 554 Hz 2153; the silence
// divisor is 18. MIDI notes: 523.1 Hz is 72 (C5), 262.0 Hz 60, 554.2 Hz 73.
constexpr const char* kHandTune = "L8N37L4N0T60L4N25MLN37N38MNP4";
const std::vector<Stretch> kHandStretches = {
    {0, 130, 2281, 72},    {130, 18, 18, -1},   {148, 300, 18, -1},
    {448, 525, 4554, 60},  {973, 75, 18, -1},   {1048, 600, 2281, 72},
    {1648, 600, 2153, 73}, {2248, 600, 18, -1},
};
constexpr int kHandTicks = 2848;

TEST(TimelineRender, TheHandWorkedTuneAsMidiNotesAtTheirTicks) {
  TempDir dir;
  const fs::path target = dir.path() / "tune.mid";
  RunResult run = RunProgram(Tune(kHandTune, target));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The score on 1920 ticks to the quarter: the eighth note at 0, sounding
  // 7/8 of its place; the quarter rest marked at 960; T60 and its quarters
  // from 2880, the legato pair an off and an on at the same tick (6720),
  // the closing rest marked and kept to the end of the track. The tempo
  // events give each value the speaker's time: the eighth's 148 ticks of
  // 2048 / 1193180 s (0.2540305 s, so 508061 us to the quarter), the rest's
  // 300 (to 0.7689547 s: 514926 us), and from T60 on 600 ticks a quarter
  // (1029853 us), where no other is needed.
  EXPECT_EQ(Python(kReadMidi, target).out,
            "type 0 tracks 1 division 1920\n"
            "name L8N37L4N0T60L4N25MLN37N38MNP4\n"
            "program 0 80\n"
            "tempo 0 508061\n"
            "on 0 72 channel 0\n"
            "off 840 72\n"
            "tempo 960 514926\n"
            "marker 960 rest\n"
            "tempo 2880 1029853\n"
            "on 2880 60 channel 0\n"
            "off 4560 60\n"
            "on 4800 72 channel 0\n"
            "off 6720 72\n"
            "on 6720 73 channel 0\n"
            "off 8640 73\n"
            "marker 8640 rest\n"
            "end 10560\n");
}

TEST(TimelineRender, TheHandWorkedTuneAsJsonStretches) {
  TempDir dir;
  const fs::path target = dir.path() / "tune.json";
  RunResult run = RunProgram(Tune(kHandTune, target));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Python(kReadJson, target).out,
            std::string("title ") + kHandTune +
                "\nrate 582.607421875\nlength " + std::to_string(kHandTicks) +
                "\n" + JsonLines(kHandStretches));
}

TEST(TimelineRender, TheWorkedExampleSongAsMidiAndJson) {
  TempDir dir;
  const fs::path song =
      dir.Write("song.txt", "a\t37\r\nb\t8\r\nc\t99\r\nd\t4\r\nno tab\r\n");
  const fs::path midi = dir.path() / "song.mid";
  const fs::path json = dir.path() / "song.json";
  for (const fs::path& target : {midi, json}) {
    RunResult run = RunProgram(Zorvelin(song, target));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "parsing....Done playing.\r\n");
  }
  // An eighth of N37 (C5) and a quarter rest as written; the speaker's
  // 523 Hz (divisor 2281) for 130 ticks, the gap's 18 and the rest's 300.
  EXPECT_EQ(Python(kReadMidi, midi).out,
            "type 0 tracks 1 division 1920\n"
            "name song.txt\n"
            "program 0 80\n"
            "tempo 0 508061\n"
            "on 0 72 channel 0\n"
            "off 840 72\n"
            "tempo 960 514926\n"
            "marker 960 rest\n"
            "end 2880\n");
  EXPECT_EQ(
      Python(kReadJson, json).out,
      "title song.txt\nrate 582.607421875\nlength 448\n" +
          JsonLines(
              {{0, 130, 2281, 72}, {130, 18, 18, -1}, {148, 300, 18, -1}}));
}

// The piano roll's layout, as svg_writer.h gives it: 60 pixels a second
// from x = 48; 6 pixels a semitone, the range whole octaves from the C at or
// below the lowest note (60) to the B of the highest note's octave (83); the
// first row's top at y = 40. The tune is 2848 ticks, 4.89 s: one row of 5 s,
// 48 + 300 + 16 pixels wide, 40 + 24 x 6 + 28 high.
TEST(TimelineRender, TheHandWorkedTuneAsAPianoRoll) {
  TempDir dir;
  const fs::path target = dir.path() / "tune.svg";
  RunResult run = RunProgram(Tune(kHandTune, target));
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(Python(kReadSvg, target).out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "size 364 212");
  std::getline(lines, line);
  EXPECT_EQ(line, std::string("title ") + kHandTune + " \u2014 0:04.89");
  struct Bar {
    double x, y, width, height;
  };
  std::vector<Bar> bars;
  std::vector<std::string> pitches;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "bar") {
      Bar bar{};
      words >> bar.x >> bar.y >> bar.width >> bar.height;
      bars.push_back(bar);
    } else {
      pitches.push_back(line);
    }
  }
  // The C's are named along the foot of their lanes: C5's lane is 11
  // semitones below the top, C4's 23.
  EXPECT_EQ(pitches,
            (std::vector<std::string>{"pitch C5 112", "pitch C4 184"}));
  std::vector<Stretch> notes;
  for (const Stretch& s : kHandStretches) {
    if (s.midi_note >= 0) {
      notes.push_back(s);
    }
  }
  ASSERT_EQ(bars.size(), notes.size());
  const double pixels_per_tick = 60.0 * 2048.0 / 1193180.0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i + 1));
    EXPECT_NEAR(bars[i].x, 48 + notes[i].start_tick * pixels_per_tick, 0.001);
    EXPECT_NEAR(bars[i].width, notes[i].ticks * pixels_per_tick, 0.001);
    EXPECT_EQ(bars[i].y, 40 + (83 - notes[i].midi_note) * 6);
    EXPECT_EQ(bars[i].height, 6);
  }

  // rsvg-convert draws it, at the size it says.
  const fs::path png = dir.path() / "tune.png";
  RunResult drawn =
      RunProgram({.arguments = {target.string(), "-o", png.string()},
                  .program = "/usr/bin/rsvg-convert"});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");
  const std::string image = ReadFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto big_endian = [&](std::size_t at) {
    return (static_cast<uint8_t>(image[at]) << 24) |
           (static_cast<uint8_t>(image[at + 1]) << 16) |
           (static_cast<uint8_t>(image[at + 2]) << 8) |
           static_cast<uint8_t>(image[at + 3]);
  };
  EXPECT_EQ(big_endian(16), 364);
  EXPECT_EQ(big_endian(20), 212);
}

// A title in bytes that are not UTF-8 still makes a document that XML and
// JSON readers take, the bad byte shown as U+FFFD.
TEST(TimelineRender, ASongNameThatIsNotUtf8StillMakesValidDocuments) {
  TempDir dir;
  const fs::path song = dir.Write("caf\xE9.txt", "a\t37\r\nb\t8\r\n");
  for (const char* name : {"out.svg", "out.json"}) {
    SCOPED_TRACE(name);
    const fs::path target = dir.path() / name;
    RunResult run = RunProgram(Zorvelin(song, target));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string read =
        Python(std::string(name).ends_with(".svg") ? kReadSvg : kReadJson,
               target)
            .out;
    EXPECT_NE(read.find("title caf\uFFFD.txt"), std::string::npos) << read;
  }
}

// The onsets of a WAV render, in ticks: sample positions divided by the
// samples in a tick (48000 x 2048 / 1193180).
struct Note {
  double start_tick;
  double ticks;
};

std::vector<Note> WavNotes(const fs::path& wav_path) {
  const Wav wav = ReadWav(wav_path.string());
  const double frames_per_tick = 48000.0 * 2048.0 / 1193180.0;
  std::vector<Note> notes;
  for (const Region& region : FindRegions(wav)) {
    notes.push_back(
        {region.start_frame / frames_per_tick,
         (region.end_frame - region.start_frame) / frames_per_tick});
  }
  return notes;
}

// The notes of a MIDI file as midicsv reads it: on and off ticks.
struct MidiNote {
  int on_tick;
  int off_tick;
  int note;
};

std::vector<MidiNote> MidicsvNotes(const fs::path& midi) {
  RunResult run =
      RunProgram({.arguments = {midi.string()}, .program = "/usr/bin/midicsv"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<MidiNote> notes;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    int track = 0;
    int tick = 0;
    char kind[32] = {};
    int channel = 0;
    int note = 0;
    int velocity = 0;
    if (std::sscanf(line.c_str(), "%d, %d, %31[A-Za-z_], %d, %d, %d", &track,
                    &tick, kind, &channel, &note, &velocity) != 6) {
      continue;
    }
    const std::string event = kind;
    if (event == "Note_on_c" && velocity > 0) {
      notes.push_back({tick, -1, note});
    } else if (event == "Note_off_c" || event == "Note_on_c") {
      EXPECT_FALSE(notes.empty() || notes.back().note != note ||
                   notes.back().off_tick >= 0)
          << "a note-off without its note-on: " << line;
      if (!notes.empty()) {
        notes.back().off_tick = tick;
      }
    }
  }
  return notes;
}

// The sounding stretches of a JSON timeline, as notes.
std::vector<MidiNote> JsonNotes(const fs::path& json) {
  std::vector<MidiNote> notes;
  std::istringstream lines(Python(kReadJson, json).out);
  std::string line;
  for (int header = 0; header < 3; ++header) {
    std::getline(lines, line);
  }
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int start = 0;
    int ticks = 0;
    int divisor = 0;
    std::string note;
    std::string sounding;
    words >> start >> ticks >> divisor >> note >> sounding;
    if (sounding == "True") {
      notes.push_back({start, start + ticks, std::stoi(note)});
    }
  }
  return notes;
}

std::vector<fs::path> ExampleSongs() {
  std::vector<fs::path> songs;
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZORVELIN_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".txt") {
      songs.push_back(entry.path());
    }
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

TEST(TimelineRender, EveryExampleAgreesWithItsWavRender) {
  const std::vector<fs::path> songs = ExampleSongs();
  ASSERT_FALSE(songs.empty());
  for (const fs::path& song : songs) {
    SCOPED_TRACE(song.filename().string());
    TempDir dir;
    const fs::path wav = dir.path() / "song.wav";
    const fs::path midi = dir.path() / "song.mid";
    const fs::path json = dir.path() / "song.json";
    for (const fs::path& target : {wav, midi, json}) {
      RunResult run = RunProgram(Zorvelin(song, target));
      ASSERT_EQ(run.status, 0) << run.err;
    }
    // The MIDI holds the score; under its tempo events each note starts
    // where the speaker starts it (within 0.2 ms) and sounds for its part
    // of the place, within 1% of the note or a tick and a half of the WAV.
    const std::vector<Note> heard = WavNotes(wav);
    std::vector<double> on_seconds;
    std::vector<double> off_seconds;
    std::vector<int> keys;
    std::istringstream lines(Python(kMidiSeconds, midi).out);
    std::string kind;
    double at = 0;
    int key = 0;
    while (lines >> kind >> at >> key) {
      if (kind == "on") {
        on_seconds.push_back(at);
        keys.push_back(key);
      } else {
        off_seconds.push_back(at);
      }
    }
    ASSERT_EQ(on_seconds.size(), heard.size());
    ASSERT_EQ(off_seconds.size(), heard.size());
    ASSERT_FALSE(heard.empty());
    constexpr double kTick = 2048.0 / 1193180.0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE("note " + std::to_string(i + 1));
      EXPECT_NEAR(on_seconds[i], heard[i].start_tick * kTick, 2e-4 + kTick);
      const double sounded = heard[i].ticks * kTick;
      EXPECT_NEAR(off_seconds[i] - on_seconds[i], sounded,
                  std::max(0.01 * sounded, 1.5 * kTick));
    }
    // midicsv reads the same notes, each on before its off.
    const std::vector<MidiNote> csv = MidicsvNotes(midi);
    ASSERT_EQ(csv.size(), heard.size());
    const std::vector<MidiNote> stretches = JsonNotes(json);
    ASSERT_EQ(stretches.size(), heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE("stretch " + std::to_string(i + 1));
      EXPECT_EQ(csv[i].note, keys[i]);
      EXPECT_LT(csv[i].on_tick, csv[i].off_tick);
      EXPECT_NEAR(stretches[i].on_tick * kTick, on_seconds[i], 2e-4);
      EXPECT_EQ(stretches[i].note, keys[i]);
    }
  }
}

TEST(TimelineRender, TwoRendersAreTheSameByteForByte) {
  for (const fs::path& song : ExampleSongs()) {
    for (const char* name : {"a.mid", "a.svg", "a.json", "a.html"}) {
      SCOPED_TRACE(song.filename().string() + " as " + name);
      TempDir dir;
      const fs::path first = dir.path() / name;
      const fs::path second = dir.path() / (std::string("b") + (name + 1));
      ASSERT_EQ(RunProgram(Zorvelin(song, first)).status, 0);
      ASSERT_EQ(RunProgram(Zorvelin(song, second)).status, 0);
      const std::string bytes = ReadFile(first);
      EXPECT_GT(bytes.size(), 100u);
      EXPECT_TRUE(bytes == ReadFile(second));
    }
  }
}

// The error cuts the tune off where the listener hears it cut: the timeline
// holds the same notes as the sound file of the same run.
TEST(TimelineRender, ASongEndingInAnErrorKeepsTheNotesHeard) {
  TempDir dir;
  std::string song;
  for (int i = 0; i < 40; ++i) {
    song += "n\t" + std::to_string(25 + i % 12) + "\r\nl\t8\r\n";
  }
  const fs::path failing = dir.Write("failing.txt", song + "n\t85\r\nl\t8\r\n");
  const fs::path wav = dir.path() / "cut.wav";
  const fs::path json = dir.path() / "cut.json";
  for (const fs::path& target : {wav, json}) {
    RunResult run = RunProgram(Zorvelin(failing, target));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Illegal function call"), std::string::npos)
        << run.out;
  }
  const std::vector<Note> heard = WavNotes(wav);
  const std::vector<MidiNote> stretches = JsonNotes(json);
  EXPECT_GE(stretches.size(), 40u - 19u);
  EXPECT_LT(stretches.size(), 40u);
  ASSERT_EQ(stretches.size(), heard.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i + 1));
    EXPECT_NEAR(stretches[i].on_tick, heard[i].start_tick, 1.0);
    EXPECT_NEAR(stretches[i].off_tick - stretches[i].on_tick, heard[i].ticks,
                1.0);
  }
}

}  // namespace
}  // namespace zorvelin::testing
