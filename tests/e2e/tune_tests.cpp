// zorvelin-tune as a user runs it: tunes rendered to a WAV file through
// ZORVELIN_AUDIO=file:PATH and measured from the samples, and the error line
// and exit status of a tune that fails.
#include <gtest/gtest.h>

#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "run_program.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

// Runs the built zorvelin-tune with `audio` as ZORVELIN_AUDIO.
RunResult RunTune(const std::vector<std::string>& args,
                  const std::string& audio) {
  RunOptions options;
  options.program = BuiltProgram("zorvelin-tune").string();
  options.arguments = args;
  options.environment = {"ZORVELIN_AUDIO=" + audio};
  return RunProgram(options);
}

class TuneRenderTest : public ::testing::Test {
 protected:
  Wav Render(const std::string& tune) {
    const std::string path = (dir_.path() / "tune.wav").string();
    RunResult run = RunTune({tune}, "file:" + path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return ReadWav(path);
  }

  TempDir dir_;
};

// Frames are compared with a third of a tick of slack: the tick grid puts
// every event boundary on a whole sample, and a band-limited edge blurs it by
// a few samples, but a tick too many or too few is 82 frames at 48 kHz.
constexpr double kSlackTicks = 1.0 / 3.0;

// Checks that `wav` holds one region per tone of `expected_hz`, each
// sounding for `sound_ticks` at its frequency and followed by a gap of
// `gap_ticks` before the next.
void ExpectSeparateTones(const Wav& wav, std::span<const int> expected_hz,
                         double sound_ticks, double gap_ticks) {
  const double sound_frames = TicksToFrames(sound_ticks, wav.rate_hz);
  const double gap_frames = TicksToFrames(gap_ticks, wav.rate_hz);
  const double slack_frames = TicksToFrames(kSlackTicks, wav.rate_hz);
  std::vector<Region> regions = FindRegions(wav);
  ASSERT_EQ(regions.size(), expected_hz.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    const Region& region = regions[i];
    EXPECT_NEAR(static_cast<double>(region.end_frame - region.start_frame),
                sound_frames, slack_frames);
    ASSERT_EQ(region.tones.size(), 1u);
    EXPECT_NEAR(region.tones[0].freq_hz, SoundedHz(expected_hz[i]),
                0.002 * expected_hz[i]);
    if (i + 1 < regions.size()) {
      EXPECT_NEAR(
          static_cast<double>(regions[i + 1].start_frame - region.end_frame),
          gap_frames, slack_frames);
    }
  }
}

TEST_F(TuneRenderTest, ScaleAtTempo180HasNormalGaps) {
  Wav wav = Render("T180L8O3CDEFGAB>C");
  ASSERT_GT(wav.rate_hz, 0);
  // Octave 3 from the top octave shifted right by 3 bits, rounded half up;
  // the last C is octave 4.
  const int expected_hz[] = {523, 587, 659, 699, 784, 880, 988, 1047};
  // d = 96000 div (180 x 8) = 66 units: a sounding part of 7 x 66 div 8 = 57
  // units (85 ticks) and a gap of 66 div 8 = 8 units (12 ticks).
  ExpectSeparateTones(wav, expected_hz, 85, 12);
}

TEST_F(TuneRenderTest, LegatoNotesFollowWithoutGaps) {
  Wav wav = Render("MLCDE");
  ASSERT_GT(wav.rate_hz, 0);
  // Tempo 120, length 4: 200 units, 300 ticks, all of it sounding.
  std::vector<Region> regions = FindRegions(wav);
  ASSERT_EQ(regions.size(), 1u);
  const Region& region = regions[0];
  EXPECT_NEAR(static_cast<double>(region.end_frame - region.start_frame),
              TicksToFrames(900, wav.rate_hz),
              TicksToFrames(kSlackTicks, wav.rate_hz));
  const int expected_hz[] = {1047, 1175, 1319};  // C, D, E of octave 4
  ASSERT_EQ(region.tones.size(), std::size(expected_hz));
  for (size_t i = 0; i < region.tones.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    const Tone& tone = region.tones[i];
    EXPECT_NEAR(tone.freq_hz, SoundedHz(expected_hz[i]),
                0.002 * expected_hz[i]);
    // The crossings of one tone span its 300 ticks less up to two periods.
    double tone_frames = tone.end_frame - tone.start_frame;
    EXPECT_LE(tone_frames, TicksToFrames(300, wav.rate_hz));
    EXPECT_GE(tone_frames, TicksToFrames(300, wav.rate_hz) -
                               2.0 * wav.rate_hz / expected_hz[i]);
  }
}

TEST_F(TuneRenderTest, StaccatoLeavesQuarterGaps) {
  Wav wav = Render("MSCDE");
  ASSERT_GT(wav.rate_hz, 0);
  const int expected_hz[] = {1047, 1175, 1319};
  // 200 units: a sounding part of 3 x 200 div 4 = 150 units (225 ticks) and
  // a gap of 50 units (75 ticks).
  ExpectSeparateTones(wav, expected_hz, 225, 75);
}

TEST(TuneProgramTest, ReportsErrorsWithTheCommandPosition) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      // The arguments are joined by one blank: «l8n37l4n0 l2.5».
      {{"l8n37l4n0", "l2.5"}, "Illegal function call at 13\n"},
      {{"MX"}, "Illegal function call at 1\n"},
      {{"CDE", "L264"}, "Illegal function call at 5\n"},
      {{"n37.5"}, "Illegal function call at 5\n"},
      {{"XABC"}, "Illegal function call at 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult run = RunTune(c.args, "none");
    EXPECT_EQ(run.status, 1);
    // The error's line comes first; a hint about the command may follow.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(TuneProgramTest, PlaysSilentlyAndHelps) {
  RunResult played = RunTune({"l64", "mb", "n37"}, "none");
  EXPECT_EQ(played.status, 0);
  EXPECT_EQ(played.out, "");
  EXPECT_EQ(played.err, "");

  RunResult help = RunTune({"--help"}, "none");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("zorvelin-tune"), std::string::npos);
  EXPECT_NE(help.out.find("MN"), std::string::npos);
  EXPECT_EQ(help.err, "");

  RunResult bare = RunTune({}, "none");
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, help.out);
}

}  // namespace
}  // namespace zorvelin::testing
