// Sound servers that hold the program back: one that takes the connection
// and never starts the stream (PipeWire with no session manager, a
// PulseAudio stopped with SIGSTOP) is given up within the device's limit and
// the tune plays silently in real time; a program stopped from outside for
// longer than that limit goes on where it was, every note heard.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "server_dropouts.h"
#include "sound_server.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;

// Quarter notes at tempo 120 in normal articulation: 262 ticks of sound
// each (see sound_server_tests.cpp), 299 ticks from one onset to the next.
// C4, a whole rest (1200 ticks), E4, G4: 2097 ticks in all, 3.6 s.
constexpr char kSong[] =
    "C4\t25\r\nquarter\t4\r\n"
    "rest\t99\r\nwhole\t1\r\n"
    "E4\t29\r\nquarter\t4\r\n"
    "G4\t32\r\nquarter\t4\r\n";
constexpr double kSongSeconds = 2097 * kTickSeconds;
constexpr int kNoteHz[] = {262, 330, 392};
constexpr char kNeverReady[] =
    "zorvelin: no audio device (the sound server did not start the stream "
    "within 4 s); playing silently\n";

// Ends a run that has not ended by itself within `limit`, so that a hang
// fails the test instead of holding it up for ever.
class Watchdog {
 public:
  Watchdog(pid_t pid, milliseconds limit)
      : thread_([this, pid, limit] {
          const auto deadline = std::chrono::steady_clock::now() + limit;
          while (!done_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
          }
          if (!done_) {
            fired_ = true;
            ::kill(pid, SIGKILL);
          }
        }) {}
  // Once the run has been waited for.
  bool Fired() {
    done_ = true;
    thread_.join();
    return fired_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct Case {
  const char* name;
  SoundServer::Kind server;
  bool stop_server;
  const char* sdl_driver;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundServerTestNeverReady : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    server_.emplace(c.server, 256);
    if (!server_->started()) {
      GTEST_SKIP() << "the sound server cannot start here: "
                   << server_->failure();
    }
    if (c.stop_server) {
      server_->Stop();
    }
    dir_.Write("song.txt", kSong);
    options_.arguments = {"song.txt"};
    options_.environment = server_->ClientEnvironment();
    options_.environment.push_back("ZORVELIN_AUDIO=auto");
    options_.environment.push_back(std::string("SDL_AUDIODRIVER=") +
                                   c.sdl_driver);
    options_.directory = dir_.path();
  }

  std::optional<SoundServer> server_;
  TempDir dir_;
  RunOptions options_;
};

TEST_P(SoundServerTestNeverReady, IsGivenUpAndTheTunePlaysSilently) {
  StartedProgram program(options_);
  Watchdog watchdog(program.pid(), milliseconds(30000));
  const RunResult run = program.Wait();
  ASSERT_FALSE(watchdog.Fired()) << "the run hung: " << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutHints(run.err), kNeverReady);
  EXPECT_TRUE(run.out.ends_with("Done playing.\r\n")) << run.out;
  // The line within 5 s of the start, then the tune in its real time.
  const double seconds = run.elapsed.count() / 1000.0;
  EXPECT_GE(seconds, 4.0 + kSongSeconds - 0.1);
  EXPECT_LE(seconds, 5.0 + kSongSeconds + 0.5);
}

TEST_P(SoundServerTestNeverReady, CtrlCEndsTheRunAtAnyMoment) {
  // While the open waits, just after it is given up, and while the tune
  // plays silently.
  for (int ms : {1000, 3900, 4300, 6000}) {
    SCOPED_TRACE("SIGINT after " + std::to_string(ms) + " ms");
    StartedProgram program(options_);
    Watchdog watchdog(program.pid(), milliseconds(ms + 3000));
    std::this_thread::sleep_for(milliseconds(ms));
    ::kill(program.pid(), SIGINT);
    const RunResult run = program.Wait();
    ASSERT_FALSE(watchdog.Fired()) << "the run did not end: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_LE(run.elapsed.count(), ms + 1000);
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServerTestNeverReady,
    ::testing::Values(Case{"PipeWireWithoutSessionManager",
                           SoundServer::Kind::kPipeWireAlone, false,
                           "pipewire"},
                      Case{"PipeWirePulseWithoutSessionManager",
                           SoundServer::Kind::kPipeWireAlone, false,
                           "pulseaudio"},
                      Case{"PulseAudioStopped", SoundServer::Kind::kPulseAudio,
                           true, "pulseaudio"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name);
    });

// kill -STOP of the program itself, as a debugger or a frozen cgroup does,
// for longer than the device's stall limit: the stop shifts what follows,
// nothing is lost, and the device is not taken for a lost one.
TEST(SoundServerTestProgramStopped, GoesOnWhereItWasAfterAContinue) {
  SoundServer server(SoundServer::Kind::kPipeWire, 256);
  if (!server.started()) {
    GTEST_SKIP() << "the sound server cannot start here: " << server.failure();
  }
  TempDir dir;
  dir.Write("song.txt", kSong);
  RunOptions options;
  options.arguments = {"song.txt"};
  options.environment = server.ClientEnvironment();
  options.environment.push_back("ZORVELIN_AUDIO=auto");
  options.environment.push_back("SDL_AUDIODRIVER=pipewire");
  options.directory = dir.path();
  server.StartRecording();
  StartedProgram program(options);
  Watchdog watchdog(program.pid(), milliseconds(30000));
  // The first note has been heard by then, the rest is playing.
  std::this_thread::sleep_for(milliseconds(1500));
  ::kill(program.pid(), SIGSTOP);
  std::this_thread::sleep_for(milliseconds(6000));
  ::kill(program.pid(), SIGCONT);
  const RunResult run = program.Wait();
  ASSERT_FALSE(watchdog.Fired()) << "the run hung: " << run.err;
  Wav wav = server.StopRecording();

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutHints(run.err), "");
  EXPECT_TRUE(run.out.ends_with("Done playing.\r\n")) << run.out;
  ASSERT_EQ(wav.rate_hz, SoundServer::kRateHz);
  // On a busy machine the server (or the program's stream thread, whose
  // turn it is) misses cycles, which put holes of digital silence in a
  // note: those are taken out and counted. The recorder, held up as well,
  // loses stretches of what it was sent: the note comes out short, cut
  // where its wave jumps, and the next onset early by as much. What the
  // stop itself must not do is lose a note or much of one, lengthen one,
  // change a pitch or move the tune off its grid.
  int dropouts = SpliceOutDropouts(wav);
  // A stretch the recorder lost can leave a short quiet hole in a note
  // too; the gap between two notes is 37 ticks, 63 ms.
  std::vector<Region> regions;
  for (const Region& region : FindRegions(wav)) {
    constexpr std::size_t kShortestGap = SoundServer::kRateHz * 30 / 1000;
    if (!regions.empty() &&
        region.start_frame < regions.back().end_frame + kShortestGap) {
      ++dropouts;
      regions.back().end_frame = region.end_frame;
      regions.back().tones.insert(regions.back().tones.end(),
                                  region.tones.begin(), region.tones.end());
    } else {
      regions.push_back(region);
    }
  }
  std::string found;
  for (const Region& region : regions) {
    found += " [" + std::to_string(region.start_frame) + ", " +
             std::to_string(region.end_frame) + ")";
  }
  ASSERT_EQ(regions.size(), std::size(kNoteHz))
      << "the notes after the stop were not all heard; the recording holds"
      << found;
  // Half a note lost is more than a held-up recorder loses in a busy
  // second; a tune that skips on after the stop loses whole notes.
  constexpr double kMostLostMs = 225;
  constexpr double kToleranceMs = 1.5;
  const double sound_frames = TicksToFrames(262, wav.rate_hz);
  auto frames_to_ms = [&](double frames) {
    return 1000.0 * frames / wav.rate_hz;
  };
  std::vector<double> lost_frames;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i + 1));
    const double error_ms = frames_to_ms(
        static_cast<double>(regions[i].end_frame - regions[i].start_frame) -
        sound_frames);
    EXPECT_LE(error_ms, kToleranceMs) << "the note is longer than its ticks";
    EXPECT_GE(error_ms, -kMostLostMs) << "part of the note was lost";
    ASSERT_GE(regions[i].tones.size(), 1u);
    if (error_ms < -kToleranceMs) {
      ++dropouts;
    }
    lost_frames.push_back(std::max(0.0, -error_ms) * wav.rate_hz / 1000.0);
    // The longest part of the wave holds the pitch; a stretch the recorder
    // lost within a period moves the measure a little (the pitch itself is
    // judged closely by the other sound-server test), a wrong note by a
    // semitone, 6 %.
    const Tone& tone = *std::max_element(
        regions[i].tones.begin(), regions[i].tones.end(),
        [](const Tone& a, const Tone& b) {
          return a.end_frame - a.start_frame < b.end_frame - b.start_frame;
        });
    const double expected_hz = SoundedHz(kNoteHz[i]);
    EXPECT_NEAR(tone.freq_hz, expected_hz, 0.01 * expected_hz);
  }
  // The onsets as the program timed them: what the recording lost of the
  // note before is added back.
  auto onset_gap_ms = [&](std::size_t i) {
    return frames_to_ms(static_cast<double>(regions[i].start_frame -
                                            regions[i - 1].start_frame) +
                        lost_frames[i - 1]);
  };
  // The stop came in the rest, which took its ticks and the stop on top:
  // the run is longer by the stop. (The recording cannot show that: a
  // recorder held up loses stretches of the silence as well.)
  EXPECT_GE(run.elapsed.count(), 1000.0 * kSongSeconds + 6000 - 100)
      << "the tune did not wait out the stop";
  // After it the tune keeps its grid, but for whole cycles the server
  // missed between the notes.
  constexpr double kQuantumMs = 1000.0 * 256 / SoundServer::kRateHz;
  double shift_ms = onset_gap_ms(2) - 1000.0 * 299 * kTickSeconds;
  if (shift_ms > kQuantumMs / 2) {
    const double quanta = std::round(shift_ms / kQuantumMs);
    dropouts += static_cast<int>(quanta);
    shift_ms -= quanta * kQuantumMs;
  }
  // A stretch lost in the gap before the note is not seen in a note.
  EXPECT_LE(shift_ms, kToleranceMs) << "the last note came late";
  EXPECT_GE(shift_ms, -kMostLostMs) << "the last note came early";
  RecordProperty("server_dropouts", dropouts);
  if (dropouts > 0) {
    std::printf("%d sign(s) of server cycles missed\n", dropouts);
  }
}

}  // namespace
}  // namespace zorvelin::testing
