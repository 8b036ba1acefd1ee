// The signals that end a run, sent while a tune plays in a real terminal
// through SDL's disk driver: the sound stops within 50 ms, the terminal is
// handed back as it was found, and the exit status is 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "fault_support.h"
#include "run_program.h"
#include "terminal_support.h"
#include "tmux_session.h"

namespace zorvelin::testing {
namespace {

using std::chrono::seconds;

constexpr int kRateHz = 48000;
// 50 ms of samples.
constexpr std::size_t kSilenceWithin = kRateHz / 20;
// The disk driver writes through a stdio buffer of 4096 bytes, so the file
// may lag the samples handed to it by that much.
constexpr std::size_t kFileLag = 4096 / 2;
constexpr double kLoud = 0.05;

struct SignalCase {
  const char* name;
  int signal_number;
  bool from_keyboard;  // Ctrl-C typed in the terminal, else kill(2)
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class FaultSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FaultSignal, SilencesHandsBackTheTerminalAndExits) {
  const SignalCase& c = GetParam();
  TempDir dir;
  // 80 eighth notes: 20 s, far longer than the test.
  dir.Write("long.txt", NoteSong(80, 8));
  const std::filesystem::path disk = dir.path() / "disk.raw";
  const std::filesystem::path pid_file = dir.path() / "pid";

  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  // The inner shell writes its number and becomes the program, which so
  // keeps the terminal's foreground; the outer one reports. Under
  // ThreadSanitizer the run's exit is held up for a second (see below).
  tmux.Type("ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
            disk.string() +
            " TSAN_OPTIONS=\"$TSAN_OPTIONS atexit_sleep_ms=1000\"" +
            " sh -c 'echo $$ > pid; exec $z long.txt' 2>err.txt; "
            "echo status=$?; " +
            kSameModes);

  // Wait until the tune has been heard for a second.
  ASSERT_TRUE(PollUntil(
      [&] {
        const std::vector<double> samples = RawSamples(ReadFile(disk));
        return samples.size() > kRateHz &&
               FirstLoud(samples, samples.size() - kRateHz / 4, kLoud) <
                   samples.size();
      },
      seconds(20)))
      << "no sound reached the disk driver's file";
  ASSERT_TRUE(PollUntil([&] { return FileSize(pid_file) > 0; }, seconds(5)));
  const pid_t pid = std::stoi(ReadFile(pid_file));

  // A Ctrl-C goes through a tmux client the test starts, the tmux server
  // and the terminal's line discipline before the signal is sent: on a busy
  // machine that takes tens of milliseconds, of the test's and tmux's
  // time, not the program's. The signal is sent once the key is in, so
  // the program's time is counted from there; kill(2) sends it at once.
  const std::size_t frames_before_signal = FileSize(disk) / 2;
  ASSERT_TRUE(SendSignal(tmux, c.from_keyboard, c.signal_number, pid));
  const std::size_t frames_at_signal = FileSize(disk) / 2;
  EXPECT_TRUE(
      ShellReported(tmux, "status=" + std::to_string(128 + c.signal_number)));

  const PaneState state = tmux.State();
  EXPECT_TRUE(TerminalIsWhole(state, 25));
  EXPECT_FALSE(tmux.WaitForText("Done playing.", std::chrono::milliseconds(0)));

  // Whatever reached the file after the signal is silent from 50 ms on.
  // A run that exits within milliseconds takes the disk driver's unwritten
  // samples with it, so little past the signal reaches the file; one whose
  // exit is held up (ThreadSanitizer, told to here, sleeps a second in
  // _exit while the other threads run) shows here that the tune stays
  // silent until the process is gone, though the main thread, woken by the
  // stop, queues the next notes.
  const std::vector<double> samples = RawSamples(ReadFile(disk));
  const std::size_t silent_from = frames_at_signal + kFileLag + kSilenceWithin;
  const std::size_t loud_after = FirstLoud(samples, silent_from, kLoud);
  EXPECT_EQ(loud_after, samples.size())
      << "sound " << (loud_after - frames_at_signal) * 1000.0 / kRateHz
      << " ms after the signal; file of " << samples.size() << " samples, "
      << "signal at " << frames_at_signal << ", sent from "
      << frames_before_signal;
  // The disk driver's own announcement is all that standard error holds.
  const std::string err = ReadFile(dir.path() / "err.txt");
  EXPECT_EQ(err.find("zorvelin:"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, true},
                                           SignalCase{"SIGTERM", SIGTERM,
                                                      false},
                                           SignalCase{"SIGHUP", SIGHUP, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvelin::testing
