// ZORVELIN_VOLUME as a user meets it: renders read back through libsndfile
// at 100, 50 and 0 percent against one without the variable, for both
// programs, and the values that are refused before anything plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

// Eight notes climbing from middle C, with a rest, each a quarter.
std::string Song() {
  std::string song;
  // Note 99 is the rest. It sits fourth, where the tune given to zorvelin-tune has its P4, so both
  // programs yield seven sounding notes.
  for (int note : {25, 27, 29, 99, 30, 32, 34, 36}) {
    song += "note\t" + std::to_string(note) + "\r\nlength\t4\r\n";
  }
  return song;
}

// One test parameter: `name` is both the binary to run and the label in failure output, and
// `arguments` makes it play the same eight-step melody.
struct Program {
  const char* name;
  std::vector<std::string> arguments;
};

// googletest finds this overload by argument-dependent lookup; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

class VolumeTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override { dir_.Write("SONG.TXT", Song()); }

  // The render's bytes with `volume` as ZORVELIN_VOLUME (none: unset).
  std::string Render(const std::optional<std::string>& volume) {
    const fs::path target = dir_.path() / "out.wav";
    // Every render in a test reuses this path, so the old file goes first: a run that wrote
    // nothing must not pass off the previous render as its own.
    fs::remove(target);
    RunOptions options;
    options.program = BuiltProgram(GetParam().name).string();
    options.arguments = GetParam().arguments;
    options.directory = dir_.path();
    options.environment = {"ZORVELIN_AUDIO=file:" + target.string()};
    // No value leaves the variable out of the options altogether, which is a different case from
    // passing "100".
    if (volume) {
      options.environment.push_back("ZORVELIN_VOLUME=" + *volume);
    }
    RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return ReadFile(target);
  }

  Wav Read(const std::string& bytes) {
    // Works from bytes because the next Render replaces out.wav. The copy has its own name and is
    // overwritten by each call, so the Wav must be fully read before returning.
    const fs::path copy = dir_.path() / "read.wav";
    dir_.Write("read.wav", bytes);
    return ReadWav(copy.string());
  }

  TempDir dir_;
};

// Start frames in order of sounding; rests add no entry.
std::vector<std::size_t> Onsets(const Wav& wav) {
  std::vector<std::size_t> onsets;
  for (const Region& region : FindRegions(wav)) {
    onsets.push_back(region.start_frame);
  }
  return onsets;
}

TEST_P(VolumeTest, FullLevelIsTheRenderWithoutTheVariable) {
  const std::string plain = Render(std::nullopt);
  // Keeps two renders without sound data from passing as equal.
  ASSERT_GT(plain.size(), 44u);
  // Compared as a bool so that a mismatch doesn't dump binary data into the log.
  EXPECT_TRUE(Render("100") == plain);
}

TEST_P(VolumeTest, HalfIsSixDecibelsLowerWithTheSameOnsets) {
  const Wav full = Read(Render(std::nullopt));
  const Wav half = Read(Render("50"));
  ASSERT_EQ(half.samples.size(), full.samples.size());
  const double full_rms = Rms(full, 0, full.samples.size());
  const double half_rms = Rms(half, 0, half.samples.size());
  // A floor under the divisor: near silence would make the ratio below meaningless.
  ASSERT_GT(full_rms, 0.1);
  // Half the amplitude: 20 log10(1/2) = -6.0206 dB.
  EXPECT_NEAR(20 * std::log10(half_rms / full_rms), -6.0206, 0.05);
  const std::vector<std::size_t> onsets = Onsets(full);
  EXPECT_EQ(onsets.size(), 7u);  // the rest sounds nothing
  // Exact equality, without slack: the level may scale samples but not move a note by even one
  // frame.
  EXPECT_EQ(Onsets(half), onsets);
}

TEST_P(VolumeTest, ZeroIsDigitalSilence) {
  const Wav full = Read(Render(std::nullopt));
  const Wav silent = Read(Render("0"));
  ASSERT_EQ(silent.samples.size(), full.samples.size());
  for (std::size_t i = 0; i < silent.samples.size(); ++i) {
    // Stops at the first nonzero sample instead of reporting thousands. The comparison is exact,
    // so even faint residue or dither fails.
    ASSERT_EQ(silent.samples[i], 0.0) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, VolumeTest,
                         ::testing::Values(Program{"zorvelin", {"SONG.TXT"}},
                                           Program{"zorvelin-tune",
                                                   {"L4 CDE P4 FGAB"}}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // hyphen in "zorvelin-tune" rules out using the program's name.
                           return info.index == 0 ? std::string("Song")
                                                  : std::string("Tune");
                         });

// The device takes the level too: SDL2's disk driver writes what it was
// handed, at the device's pace.
TEST(VolumeOnTheDevice, HalfTheLevelIsHalfTheSamples) {
  TempDir dir;
  auto peak_at = [&](const std::optional<std::string>& volume) {
    const fs::path raw = dir.path() / "disk.raw";
    fs::remove(raw);
    RunOptions options;
    options.program = BuiltProgram("zorvelin-tune").string();
    options.arguments = {"L8 CE"};
    options.environment = {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
                           "SDL_DISKAUDIOFILE=" + raw.string()};
    if (volume) {
      options.environment.push_back("ZORVELIN_VOLUME=" + *volume);
    }
    RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The raw file has no header, so the rate comes from here; the peak does not depend on it.
    const Wav wav = ReadRaw16(raw.string(), 48000);
    double peak = 0;
    for (double sample : wav.samples) {
      peak = std::max(peak, std::abs(sample));
    }
    return peak;
  };
  const double full = peak_at(std::nullopt);
  // The peak must be well above zero, both to divide by it and to keep 16-bit rounding small
  // beside it.
  ASSERT_GT(full, 0.2);
  // 16-bit rounding aside, every sample is halved.
  EXPECT_NEAR(peak_at("50") / full, 0.5, 1e-4);
  EXPECT_EQ(peak_at("0"), 0.0);
}

TEST(VolumeRefusal, AValueNotAWholeNumberToAHundredPlaysNothing) {
  TempDir dir;
  dir.Write("SONG.TXT", Song());
  const fs::path target = dir.path() / "out.wav";
  // Covers both sides of the range, stray characters and blanks, and spellings such as "1e2" and
  // "50.5" whose numeric value would be in range but which are not plain whole numbers.
  for (const char* volume :
       {"101", "-1", "50%", " 50", "50 ", "abc", "1e2", "50.5", "1000"}) {
    SCOPED_TRACE(std::string("ZORVELIN_VOLUME=\"") + volume + "\"");
    for (const char* program : {"zorvelin", "zorvelin-tune"}) {
      SCOPED_TRACE(program);
      // With "none" there is no output to scale, yet the value must still be refused.
      for (const std::string& audio :
           std::vector<std::string>{"file:" + target.string(), "none"}) {
        RunOptions options;
        options.program = BuiltProgram(program).string();
        // The std::string makes this a comparison of text; two char pointers would compare
        // addresses.
        options.arguments = {std::string(program) == "zorvelin" ? "SONG.TXT"
                                                                : "L4 CDE"};
        options.directory = dir.path();
        options.environment = {"ZORVELIN_AUDIO=" + audio,
                               std::string("ZORVELIN_VOLUME=") + volume};
        RunResult run = RunProgram(options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(program) +
                               ": ZORVELIN_VOLUME takes a "
                               "whole number from 0 to 100 (percent "
                               "of the full level); it is \"" +
                               volume + "\"\n");
        // Refused at once: not the 3 s of the tune in real time.
        EXPECT_LT(run.elapsed.count(), 1000);
        // The directory is shared by all combinations, so a file created by one refused run would
        // also fail those after it.
        EXPECT_FALSE(fs::exists(target));
      }
    }
  }
}

}  // namespace
}  // namespace zorvelin::testing
