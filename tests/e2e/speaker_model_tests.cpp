// ZORVELIN_SPEAKER as a user meets it, measured from the renders of the
// built programs read back through libsndfile: each model's response at
// every note against the response its design states (worked out here from
// the stated orders, corners and quality, not from the program), its
// loudness against the ideal wave's (BS.1770, by libebur128), its tail, its
// onsets, and the values refused.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "support/sound_file.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

// A stage of a model as its documentation states it.
struct Stage {
  char kind;  // 'h' high-pass, 'l' low-pass, 'r' resonance
  int order;
  double hz;
  double q;
};

struct Model {
  const char* name;  // the value of ZORVELIN_SPEAKER
  std::vector<Stage> stages;
  // How long it rings on after the ideal wave falls silent, and how much
  // later a note's start is heard, as the README states them.
  double ring_ms;
  double delay_ms;
};

const std::vector<Model>& Models() {
  static const std::vector<Model> models = {
      {"ideal", {}, 0, 0},
      {"cone", {{'h', 3, 120, 0}, {'l', 3, 4300, 0}}, 30, 0.15},
      {"piezo", {{'r', 2, 2500, 4}}, 6.2, 0.52},
      {"hpf:2:200,lpf:4:3000", {{'h', 2, 200, 0}, {'l', 4, 3000, 0}}, 12, 0.2},
      {"hpf:5:80,lpf:1:6000", {{'h', 5, 80, 0}, {'l', 1, 6000, 0}}, 70, 1.3},
  };
  return models;
}

// The Butterworth prototypes and the resonance through the bilinear
// transform at 48 kHz, prewarped at the corner (the centre): the power gain
// at `hz`.
double StatedPower(const Model& model, double hz) {
  const double w = std::tan(kPi * hz / kRate);
  double power = 1;
  for (const Stage& stage : model.stages) {
    const double wc = std::tan(kPi * stage.hz / kRate);
    switch (stage.kind) {
      case 'h':
        power /= 1 + std::pow(wc / w, 2 * stage.order);
        break;
      case 'l':
        power /= 1 + std::pow(w / wc, 2 * stage.order);
        break;
      case 'r':
        power /= 1 + stage.q * stage.q * std::pow(w / wc - wc / w, 2);
        break;
    }
  }
  return power;
}

std::vector<int16_t> Samples(const fs::path& path) {
  try {
    return ReadSoundFile(path.string()).samples;
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << error.what();
    return {};
  }
}

// Renders `commands` with zorvelin-tune, or the song `song` (in `dir`) with
// zorvelin, through `model` to `target`.
void Render(const fs::path& dir, const std::string& model,
            const fs::path& target, const std::string& commands,
            const std::string& song = "", const std::string& volume = "") {
  RunOptions options;
  options.program = BuiltProgram(song.empty() ? "zorvelin-tune" : "zorvelin");
  options.arguments = {song.empty() ? commands : song};
  options.directory = dir;
  options.environment = {"ZORVELIN_AUDIO=file:" + target.string(),
                         "ZORVELIN_SPEAKER=" + model, "ZORVELIN_HINTS=0",
                         "ZORVELIN_VOLUME=" + volume};
  const RunResult run = RunProgram(options);
  ASSERT_EQ(run.status, 0) << run.err;
}

// The 4-term Blackman-Harris window's weighted sum of `samples` [begin,
// end) at `hz`: its sidelobes lie 92 dB down, below every harmonic's
// reach at the fundamental.
std::complex<double> Component(const std::vector<int16_t>& samples,
                               size_t begin, size_t end, double hz) {
  std::complex<double> sum = 0;
  const double n = static_cast<double>(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const double x = 2 * kPi * static_cast<double>(i - begin) / (n - 1);
    const double window = 0.35875 - 0.48829 * std::cos(x) +
                          0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    sum += window * samples[i] *
           std::polar(1.0, -2 * kPi * hz * static_cast<double>(i) / kRate);
  }
  return sum;
}

// The frequency of the square wave in [begin, end) of the ideal render:
// from its first to its last rising zero crossing.
double Fundamental(const std::vector<int16_t>& samples, size_t begin,
                   size_t end) {
  std::optional<double> first;
  double last = 0;
  int cycles = -1;
  for (size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double at = static_cast<double>(i - 1) +
                        -samples[i - 1] / double(samples[i] - samples[i - 1]);
      if (!first) {
        first = at;
      }
      last = at;
      ++cycles;
    }
  }
  return cycles > 0 ? cycles * kRate / (last - *first) : 0;
}

// The 84 notes, a quarter at 120 each (300 ticks), one after another with
// no gap.
std::string AllNotes() {
  std::string commands = "T120 ML L4";
  for (int note = 1; note <= 84; ++note) {
    commands += " N" + std::to_string(note);
  }
  return commands;
}

// Every model's fundamental at each of the 84 notes (65 Hz to 7.9 kHz),
// relative to the ideal wave's, lies within 0.5 dB of the stated response
// once the model's one loudness gain is taken out.
TEST(SpeakerModel, EveryNoteFollowsTheStatedResponse) {
  TempDir dir;
  const std::string notes = AllNotes();
  // At 30% no model's loudest note (a resonance's, made as loud as the
  // ideal wave on a typical song) reaches full scale.
  const std::string volume = "30";
  Render(dir.path(), "ideal", dir.path() / "ideal.wav", notes, "", volume);
  const std::vector<int16_t> ideal = Samples(dir.path() / "ideal.wav");
  ASSERT_GT(ideal.size(), size_t{84 * 24000});
  struct Measure {
    double hz;
    std::complex<double> ideal;
    size_t begin;
    size_t end;
  };
  std::vector<Measure> measures;
  for (int note = 1; note <= 84; ++note) {
    // The middle of the note (a render starts 16 samples in), clear of the
    // changes on both sides.
    const double start = 16 + 300.0 * (note - 1) * 2048 / 1193180 * kRate;
    const auto begin = static_cast<size_t>(start + 0.15 * kRate);
    const auto end = begin + static_cast<size_t>(0.2 * kRate);
    const double hz = Fundamental(ideal, begin, end);
    const double equal_tempered =
        65.40639132514966 * std::exp2((note - 1) / 12.0);
    ASSERT_NEAR(hz / equal_tempered, 1, 0.01) << "note " << note;
    measures.push_back({hz, Component(ideal, begin, end, hz), begin, end});
  }
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    const fs::path target = dir.path() / "model.wav";
    Render(dir.path(), model.name, target, notes, "", volume);
    const std::vector<int16_t> sound = Samples(target);
    ASSERT_GE(sound.size(), ideal.size());
    std::vector<double> difference;  // measured less stated, in dB
    double offset = 0;
    int counted = 0;
    for (const Measure& m : measures) {
      const double measured =
          20 * std::log10(std::abs(Component(sound, m.begin, m.end, m.hz)) /
                          std::abs(m.ideal));
      const double stated = 10 * std::log10(StatedPower(model, m.hz));
      difference.push_back(measured - stated);
      if (stated > -20) {
        offset += measured - stated;
        ++counted;
      }
    }
    offset /= counted;
    for (size_t i = 0; i < measures.size(); ++i) {
      EXPECT_NEAR(difference[i], offset, 0.5)
          << "note " << i + 1 << " at " << measures[i].hz << " Hz";
    }
    // The loudness gain is the model's only departure from its design.
    if (model.stages.empty()) {
      EXPECT_EQ(sound, ideal);
    }
  }
}

// The integrated loudness (BS.1770) of a render.
double Loudness(const std::vector<int16_t>& samples) {
  ebur128_state* state = ebur128_init(1, 48000, EBUR128_MODE_I);
  ebur128_add_frames_short(state, samples.data(), samples.size());
  double loudness = 0;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

std::vector<std::string> ExampleSongs() {
  std::vector<std::string> names;
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZORVELIN_SOURCE_DIR) / "examples")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The DOS name that reaches an example: upper case, cut to 8.3.
std::string DosName(const std::string& name) {
  const auto dot = name.rfind('.');
  std::string dos = name.substr(0, std::min<size_t>(dot, 8)) + name.substr(dot);
  for (char& c : dos) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return dos;
}

// One past the last sample that is not 0.
size_t LastSound(const std::vector<int16_t>& samples) {
  size_t last = samples.size();
  while (last > 0 && samples[last - 1] == 0) {
    --last;
  }
  return last;
}

// After the last note the model's tail falls below one least significant
// bit within the ring it states, and the file ends after it on a 0 (`what`
// renders the same tune through each model).
template <typename RenderTo>
void ExpectTailsEnd(const RenderTo& render_to, const fs::path& dir) {
  render_to("ideal", dir / "ideal.wav");
  const size_t ideal_end = LastSound(Samples(dir / "ideal.wav"));
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    render_to(model.name, dir / "model.wav");
    const std::vector<int16_t> sound = Samples(dir / "model.wav");
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound.back(), 0);
    const size_t end = LastSound(sound);
    EXPECT_LT(end, sound.size()) << "the file ends on its last sound";
    EXPECT_LE(static_cast<double>(end) - static_cast<double>(ideal_end),
              model.ring_ms * kRate / 1000);
  }
}

// A phrase whose last note sounds to the very end of the tune: the file
// ends only once the model's ring has died away.
TEST(SpeakerModel, APhraseEndsOnceTheRingHasDiedAway) {
  TempDir dir;
  for (const char* phrase : {"T180L8O3CDEFGAB>C", "MLCDE", "MSCDE"}) {
    SCOPED_TRACE(phrase);
    ExpectTailsEnd(
        [&](const std::string& model, const fs::path& target) {
          Render(dir.path(), model, target, phrase);
        },
        dir.path());
  }
}

// Every model renders every example as loud as the ideal wave to within
// 1 LU; its tail falls below one least significant bit within the ring it
// states, and the file ends after it on a 0.
TEST(SpeakerModel, EachExampleIsAsLoudAndEndsOnSilence) {
  TempDir dir;
  const std::vector<std::string> songs = ExampleSongs();
  ASSERT_GE(songs.size(), 5u);
  std::map<std::string, double> mean_difference;
  for (const std::string& song : songs) {
    SCOPED_TRACE(song);
    fs::copy_file(fs::path(ZORVELIN_SOURCE_DIR) / "examples" / song,
                  dir.path() / song);
    Render(dir.path(), "ideal", dir.path() / "ideal.wav", "", DosName(song));
    const std::vector<int16_t> ideal = Samples(dir.path() / "ideal.wav");
    ASSERT_FALSE(ideal.empty());
    const double ideal_loudness = Loudness(ideal);
    for (const Model& model : Models()) {
      SCOPED_TRACE(model.name);
      Render(dir.path(), model.name, dir.path() / "model.wav", "",
             DosName(song));
      const double difference =
          Loudness(Samples(dir.path() / "model.wav")) - ideal_loudness;
      EXPECT_NEAR(difference, 0, 1.0);
      mean_difference[model.name] += difference / songs.size();
    }
    ExpectTailsEnd(
        [&](const std::string& model, const fs::path& target) {
          Render(dir.path(), model, target, "", DosName(song));
        },
        dir.path());
  }
  // Over the examples every model is as loud as the ideal wave.
  for (const Model& model : Models()) {
    EXPECT_NEAR(mean_difference[model.name], 0, 1.0) << model.name;
  }
}

// Where each note of a phrase with rests starts in the ideal wave: the
// first sample that is not 0 after a long silence.
std::vector<size_t> NoteStarts(const std::vector<int16_t>& samples) {
  std::vector<size_t> starts;
  size_t zeros = 2000;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0 && zeros >= 2000) {
      starts.push_back(i);
    }
    zeros = samples[i] == 0 ? zeros + 1 : 0;
  }
  return starts;
}

// Where the sound in [begin, begin + 8000) first reaches half its largest
// level there.
double HalfLevelAt(const std::vector<int16_t>& samples, size_t begin) {
  const size_t end = std::min(samples.size(), begin + 8000);
  int peak = 0;
  for (size_t i = begin; i < end; ++i) {
    peak = std::max(peak, std::abs(int{samples[i]}));
  }
  for (size_t i = begin; i < end; ++i) {
    if (std::abs(int{samples[i]}) * 2 >= peak) {
      return static_cast<double>(i);
    }
  }
  return static_cast<double>(end);
}

// A model moves no onset: what the speaker did (JSON and MIDI) is the same
// bytes for every model, and the sound's notes start where the ideal
// wave's do, later only by the stated delay.
TEST(SpeakerModel, MovesNoOnset) {
  TempDir dir;
  // Eighth notes at 120, staccato, each followed by an eighth's rest.
  const std::string phrase = "T120 MS O4 L8 A P8 B P8 >C P8 D P8 E P8 F P8";
  std::vector<size_t> starts;
  std::vector<double> ideal_onsets;
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    for (const std::string extension : {"json", "mid"}) {
      Render(dir.path(), model.name, dir.path() / ("model." + extension),
             phrase);
      Render(dir.path(), "", dir.path() / ("unset." + extension), phrase);
      EXPECT_EQ(ReadFile(dir.path() / ("model." + extension)),
                ReadFile(dir.path() / ("unset." + extension)));
    }
    Render(dir.path(), model.name, dir.path() / "model.wav", phrase);
    const std::vector<int16_t> sound = Samples(dir.path() / "model.wav");
    if (starts.empty()) {
      starts = NoteStarts(sound);
      ASSERT_EQ(starts.size(), 6u);
      for (size_t start : starts) {
        ideal_onsets.push_back(HalfLevelAt(sound, start));
      }
      continue;
    }
    for (size_t i = 0; i < starts.size(); ++i) {
      // Half a cycle of the lowest note (440 Hz) is as close as a level
      // places a start.
      const double onset =
          HalfLevelAt(sound, starts[i] - std::min<size_t>(starts[i], 200));
      EXPECT_NEAR(onset - ideal_onsets[i], model.delay_ms * kRate / 1000,
                  kRate / (2 * 440.0) + kRate / 1000)
          << "note " << i + 1;
    }
  }
}

// A value not taken is refused before any sound, in one line with the
// values taken and the nearest one, status 1, by both programs.
TEST(SpeakerModel, RefusesWhatIsNotAModel) {
  struct Case {
    const char* value;
    const char* nearest;
  } cases[] = {
      {"cone2", "cone"},
      {"hpf:0:100", "hpf:1:100"},
      {"lpf:3:30000", "lpf:3:20000"},
      {"hpf:3", "hpf:3:120"},
      {"lpf:2:", "lpf:2:4300"},
      {"CONE", "cone"},
      {"pizo", "piezo"},
      {"hpf:3:120;lpf:3:4300", "hpf:3:120,lpf:3:4300"},
      {"hpf:17:100", "hpf:16:100"},
      {"lpf:3:9.5", "lpf:3:10"},
  };
  TempDir dir;
  dir.Write("SONG.TXT", "note\t37\r\nlength\t4\r\n");
  const fs::path target = dir.path() / "out.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const char* program : {"zorvelin", "zorvelin-tune"}) {
      SCOPED_TRACE(program);
      RunOptions options;
      options.program = BuiltProgram(program);
      options.arguments = {std::string(program) == "zorvelin" ? "SONG.TXT"
                                                              : "L4 CDE"};
      options.directory = dir.path();
      options.environment = {"ZORVELIN_AUDIO=file:" + target.string(),
                             std::string("ZORVELIN_SPEAKER=") + c.value};
      const RunResult run = RunProgram(options);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      std::string line = std::string(program) + ": ZORVELIN_SPEAKER is \"" +
                         c.value +
                         "\", which is not one of ideal, cone, piezo or a "
                         "chain hpf:ORDER:HZ,lpf:ORDER:HZ (orders 1 to 16, "
                         "10 to 20000 Hz)";
      if (*c.nearest != '\0') {
        line += std::string("; did you mean ") + c.nearest + "?";
      }
      EXPECT_EQ(run.err, line + "\n");
      EXPECT_FALSE(fs::exists(target));
      EXPECT_LT(run.elapsed.count(), 1000);
    }
  }
}

// The device plays what the render writes, sample for sample, tail and
// all, before it closes: SDL's disk driver writes what it was handed.
TEST(SpeakerModel, TheDeviceDrainsTheWholeTail) {
  TempDir dir;
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    Render(dir.path(), model.name, dir.path() / "model.wav", "MLCDE");
    std::vector<int16_t> rendered = Samples(dir.path() / "model.wav");
    const fs::path disk = dir.path() / "disk.raw";
    RunOptions options;
    options.program = BuiltProgram("zorvelin-tune");
    options.arguments = {"MLCDE"};
    options.directory = dir.path();
    options.environment = {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
                           "SDL_DISKAUDIOFILE=" + disk.string(),
                           std::string("ZORVELIN_SPEAKER=") + model.name};
    ASSERT_EQ(RunProgram(options).status, 0);
    const std::string bytes = ReadFile(disk);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), 2 * played.size());
    // The device may have played silence before the tune began: the two
    // are compared from the first sound on.
    const auto sound = [](std::vector<int16_t>& samples) {
      return std::find_if(samples.begin(), samples.end(),
                          [](int16_t sample) { return sample != 0; });
    };
    const auto from = sound(rendered);
    const auto played_from = sound(played);
    ASSERT_GE(played.end() - played_from, rendered.end() - from);
    EXPECT_TRUE(std::equal(from, rendered.end(), played_from));
    EXPECT_TRUE(std::all_of(played_from + (rendered.end() - from), played.end(),
                            [](int16_t sample) { return sample == 0; }));
  }
}

// An empty ZORVELIN_AUDIO, ZORVELIN_VOLUME or ZORVELIN_SPEAKER is unset,
// as shells and most programs take an empty variable.
TEST(SpeakerModel, AnEmptyValueIsUnset) {
  TempDir dir;
  const fs::path unset = dir.path() / "unset.wav";
  const fs::path empty = dir.path() / "empty.wav";
  for (const char* program : {"zorvelin-tune"}) {
    RunOptions options;
    options.program = BuiltProgram(program);
    options.arguments = {"L8 CDE"};
    options.directory = dir.path();
    options.environment = {"ZORVELIN_AUDIO=file:" + unset.string()};
    ASSERT_EQ(RunProgram(options).status, 0);
    options.environment = {"ZORVELIN_AUDIO=file:" + empty.string(),
                           "ZORVELIN_VOLUME=", "ZORVELIN_SPEAKER="};
    const RunResult run = RunProgram(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(empty), ReadFile(unset));
    // The device, here SDL's disk driver writing its file.
    const fs::path disk = dir.path() / "disk.raw";
    options.environment = {"ZORVELIN_AUDIO=", "SDL_AUDIODRIVER=disk",
                           "SDL_DISKAUDIOFILE=" + disk.string()};
    const RunResult device = RunProgram(options);
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_GT(fs::file_size(disk), 48000u / 2);
  }
}

}  // namespace
}  // namespace zorvelin::testing

namespace zorvelin::testing {
namespace {

// ZORVELIN_HINTS takes the words a user types to turn something off: each
// gives the run of ZORVELIN_HINTS=0, byte for byte, and another value
// (or an empty one) the hinted run.
TEST(HintsSetting, TakesTheWordsForOff) {
  TempDir dir;
  dir.Write("my.song.text", "note\t37\r\nlength\t4\r\n");
  struct Program {
    const char* name;
    const char* argument;  // a run that ends in a hint
  } programs[] = {{"zorvelin", "my.song.text"}, {"zorvelin-tune", "N99"}};
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    auto run = [&](const std::string& hints) {
      RunOptions options;
      options.program = BuiltProgram(program.name);
      options.arguments = {program.argument};
      options.directory = dir.path();
      options.environment = {"ZORVELIN_HINTS=" + hints};
      return RunProgram(options);
    };
    const RunResult quiet = run("0");
    const RunResult hinted = run("1");
    ASSERT_EQ(quiet.status, 1);
    ASSERT_NE(hinted.err, quiet.err) << "the run gives a hint";
    ASSERT_NE(hinted.err.find("hint: "), std::string::npos) << hinted.err;
    for (const char* off : {"off", "no", "false", "OFF", "False"}) {
      SCOPED_TRACE(off);
      const RunResult result = run(off);
      EXPECT_EQ(result.out, quiet.out);
      EXPECT_EQ(result.err, quiet.err);
      EXPECT_EQ(result.status, quiet.status);
    }
    for (const char* on : {"", "yes", "2"}) {
      SCOPED_TRACE(on);
      EXPECT_EQ(run(on).err, hinted.err);
    }
  }
}

// A near miss of ZORVELIN_AUDIO is told the value meant; stdout and the
// status are those of the run without hints.
TEST(AudioSetting, NamesTheOutputMeant) {
  struct Case {
    const char* audio;
    const char* meant;
  } cases[] = {
      {"speakers", "speaker"},
      {"pulse", "auto or device:NAME"},
      {"pipewire", "auto or device:NAME"},
  };
  TempDir dir;
  dir.Write("SONG.TXT", "note\t37\r\nlength\t4\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    for (const char* program : {"zorvelin", "zorvelin-tune"}) {
      SCOPED_TRACE(program);
      RunOptions options;
      options.program = BuiltProgram(program);
      options.arguments = {std::string(program) == "zorvelin" ? "SONG.TXT"
                                                              : "L4 CDE"};
      options.directory = dir.path();
      options.environment = {std::string("ZORVELIN_AUDIO=") + c.audio};
      const RunResult hinted = RunProgram(options);
      options.environment.push_back("ZORVELIN_HINTS=0");
      const RunResult quiet = RunProgram(options);
      EXPECT_EQ(hinted.status, 1);
      EXPECT_EQ(hinted.out, "");
      EXPECT_EQ(hinted.out, quiet.out);
      EXPECT_EQ(hinted.status, quiet.status);
      EXPECT_EQ(hinted.err,
                std::string(program) + ": ZORVELIN_AUDIO is \"" + c.audio +
                    "\", which is not one of auto, none, device:NAME, "
                    "file:PATH or speaker; did you mean " +
                    c.meant + "?\n");
    }
  }
}

}  // namespace
}  // namespace zorvelin::testing
