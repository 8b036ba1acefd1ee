// The program played through real sound servers that the test starts: a
// plain PulseAudio started cold, and PipeWire reached both through its own
// protocol and through pipewire-pulse. What the sink's monitor recorded
// must hold every note at its pitch, for its ticks, on the tick grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_dropouts.h"
#include "sound_server.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

// Three quarter notes and a quarter rest, at tempo 120 in normal
// articulation: a quarter note is 96000 div (120 x 4) = 200 units, of which
// 7 x 200 div 8 = 175 sound and 25 are the gap; at one and a half ticks to
// the unit that is 262 ticks of sound and 37 of gap, so the notes begin 299
// ticks apart. The rest is 300 ticks, heard to its end.
constexpr char kSong[] =
    "1 C4\t25\r\n  quarter\t4\r\n"
    "2 E4\t29\r\n  quarter\t4\r\n"
    "3 G4\t32\r\n  quarter\t4\r\n"
    "4 rest\t99\r\n  quarter\t4\r\n";
// The top octave's C, E and G (4186, 5274, 6272 Hz) four octaves down, half
// rounded up.
constexpr int kNoteHz[] = {262, 330, 392};
constexpr double kSoundTicks = 262;
constexpr double kOnsetTicks = 299;

constexpr double kPitchTolerance = 0.001;   // of the frequency
constexpr double kLengthToleranceMs = 1.5;  // of each note's sounding part
constexpr double kOnsetToleranceMs = 0.5;   // of the onset grid

struct Case {
  const char* name;
  SoundServer::Kind server;
  int min_quantum;  // of the PipeWire graph
  const char* sdl_driver;
  // The plain PulseAudio monitor drops the first samples of a new stream,
  // so the first note may begin that much late in the recording.
  double first_onset_slack_ms;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundServerTest : public ::testing::TestWithParam<Case> {};

// Every cycle the server missed, and every quantum the recorder lost, is
// counted once (see below); more than kMaxDropouts fails the test. Each is a
// whole quantum (a tick is 82 frames): a wrong clock, a note at the wrong
// place, shifts the notes by other amounts, which fails at once whatever the
// count. A machine loaded with a busy process on every core costs none to
// five quanta in the 2 s of the tune (the servers' threads run in real
// time); a program that feeds one buffer in ten 30 ms late costs a dozen,
// and more the later it is.
constexpr int kMaxDropouts = 8;

double FramesToMs(double frames) {
  return 1000.0 * frames / SoundServer::kRateHz;
}

TEST_P(SoundServerTest, PlaysEveryNoteAtItsPitchForItsTicks) {
  const Case& c = GetParam();
  SoundServer server(c.server, c.min_quantum);
  if (!server.started()) {
    GTEST_SKIP() << "the sound server cannot start here: " << server.failure();
  }
  TempDir dir;
  dir.Write("song.txt", kSong);
  std::vector<std::string> environment = server.ClientEnvironment();
  environment.push_back("ZORVELIN_AUDIO=auto");
  environment.push_back(std::string("SDL_AUDIODRIVER=") + c.sdl_driver);

  server.StartRecording();
  RunOptions options;
  options.arguments = {"song.txt"};
  options.environment = environment;
  options.directory = dir.path();
  const RunResult run = RunProgram(options);
  Wav wav = server.StopRecording();

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("Done playing.\r\n")) << run.out;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(wav.rate_hz, SoundServer::kRateHz);
  int dropouts = SpliceOutDropouts(wav);
  const std::vector<Region> regions = FindRegions(wav);
  std::string found;
  for (const Region& region : regions) {
    found += " [" + std::to_string(region.start_frame) + ", " +
             std::to_string(region.end_frame) + ")";
  }
  ASSERT_EQ(regions.size(), std::size(kNoteHz))
      << "the recording does not hold three separate notes; it holds" << found;

  const double onset_frames = TicksToFrames(kOnsetTicks, wav.rate_hz);
  const double sound_frames = TicksToFrames(kSoundTicks, wav.rate_hz);
  const double slack_frames =
      c.first_onset_slack_ms * SoundServer::kRateHz / 1000.0;
  // What the recording lost inside each note: the recorder, held up, drops
  // what it was sent then, and the note comes out short, its wave cut where
  // it jumps; the next onset comes early by as much. PipeWire loses whole
  // quanta; PulseAudio's monitor any stretch, which is taken for a loss only
  // where the wave shows the cut (a note the program ends early has none),
  // and at most kMostLostMs of a note.
  constexpr double kMostLostMs = 50;
  constexpr std::size_t kMostCuts = 3;
  std::vector<double> lost_frames(regions.size(), 0.0);
  std::vector<std::size_t> cuts(regions.size(), 0);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i + 1));
    const Region& region = regions[i];
    double length_error_frames =
        static_cast<double>(region.end_frame - region.start_frame) -
        sound_frames;
    if (c.min_quantum > 0 && length_error_frames < -c.min_quantum / 2.0) {
      const double quanta = std::round(-length_error_frames / c.min_quantum);
      lost_frames[i] = quanta * c.min_quantum;
      cuts[i] = static_cast<std::size_t>(quanta);
    } else if (c.min_quantum == 0 && region.tones.size() > 1 &&
               region.tones.size() <= 1 + kMostCuts &&
               FramesToMs(length_error_frames) < -kLengthToleranceMs &&
               FramesToMs(length_error_frames) >= -kMostLostMs) {
      lost_frames[i] = -length_error_frames;
      cuts[i] = region.tones.size() - 1;
    }
    dropouts += static_cast<int>(cuts[i]);
    length_error_frames += lost_frames[i];
    const double length_error_ms = FramesToMs(length_error_frames);
    // The first note may have lost its first samples at the monitor.
    EXPECT_GE(length_error_ms,
              -kLengthToleranceMs - (i == 0 ? c.first_onset_slack_ms : 0.0));
    EXPECT_LE(length_error_ms, kLengthToleranceMs);
    if (i > 0) {
      // Judged from the onset before, with what the recording lost of that
      // note added back. A cycle that the server missed between the notes
      // delays the next one by whole quanta, a quantum of the gap that the
      // recorder lost brings it as much early: those are counted with the
      // dropouts; any other shift is a fault of the program's time.
      double shift =
          static_cast<double>(region.start_frame - regions[i - 1].start_frame) +
          lost_frames[i - 1] - onset_frames;
      if (c.min_quantum > 0 && std::abs(shift) > c.min_quantum / 2.0) {
        const double quanta = std::round(shift / c.min_quantum);
        dropouts += static_cast<int>(std::abs(quanta));
        shift -= quanta * c.min_quantum;
      }
      EXPECT_GE(FramesToMs(shift),
                -kOnsetToleranceMs - (i == 1 ? FramesToMs(slack_frames) : 0.0));
      EXPECT_LE(FramesToMs(shift), kOnsetToleranceMs);
    }
    // Each lost stretch cuts the note's wave in two at most (once when it
    // falls where the period barely changes). Every part of it at least
    // twenty periods long holds the note's pitch: a wrong note is wrong in
    // all of them, a stretch lost moves none of them.
    ASSERT_GE(region.tones.size(), 1u);
    ASSERT_LE(region.tones.size(), 1 + 2 * cuts[i]);
    const double expected_hz = SoundedHz(kNoteHz[i]);
    double judged_frames = 0;
    for (const Tone& tone : region.tones) {
      const double periods =
          (tone.end_frame - tone.start_frame) * expected_hz / wav.rate_hz;
      if (periods >= 20) {
        EXPECT_NEAR(tone.freq_hz, expected_hz, kPitchTolerance * expected_hz);
        judged_frames += tone.end_frame - tone.start_frame;
      }
    }
    // Most of the note is judged so.
    EXPECT_GE(judged_frames, 0.5 * sound_frames);
  }
  RecordProperty("server_dropouts", dropouts);
  if (dropouts > 0) {
    std::printf("%d sign(s) of server cycles of %d frames missed\n", dropouts,
                c.min_quantum);
  }
  EXPECT_LE(dropouts, kMaxDropouts) << "the sound dropped out too often";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServerTest,
    ::testing::Values(
        // Nothing else plays, so the sink starts up with the program's
        // stream: its second request comes a second or two after the first.
        Case{"PulseAudioStartedCold", SoundServer::Kind::kPulseAudio, 0,
             "pulseaudio", 3.0},
        Case{"PipeWireNative", SoundServer::Kind::kPipeWire, 256, "pipewire",
             0.0},
        Case{"PipeWireThroughPipeWirePulse", SoundServer::Kind::kPipeWire, 256,
             "pulseaudio", 0.0},
        // A virtual machine's PipeWire raises its smallest quantum to 1024;
        // the default driver order (pulseaudio first) plays correctly there.
        Case{"PipeWirePulseAtQuantum1024", SoundServer::Kind::kPipeWire, 1024,
             "pulseaudio", 0.0}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zorvelin::testing
