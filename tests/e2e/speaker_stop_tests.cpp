// A run stopped from outside (kill -STOP, then kill -CONT) on the speaker
// and on the silent clock: stopped time never counts, so the tune goes on
// where it was, every note at its length, and the run is longer by the
// stop. The speaker's events carry the program's own times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "speaker_capture.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;

// Five quarter notes at tempo 120: each sounds 262 ticks and is silent 37.
constexpr int kNotes[] = {25, 27, 29, 30, 32};
constexpr double kToneMs = 262 * kSpeakerTickSeconds * 1000;
constexpr double kGapMs = 37 * kSpeakerTickSeconds * 1000;
constexpr double kTuneMs = 5 * 299 * kSpeakerTickSeconds * 1000;
constexpr auto kStop = milliseconds(1500);
// The clock looks for a stop every 100 ms: the note the stop fell in may
// lose up to that much of the stop. A late scheduler moves one event (the
// clock keeps absolute deadlines), by a few milliseconds, more under the
// sanitizers on a busy machine: the bound is loose, as a clock that caught
// up the stop leaves the notes after it 0 ms long.
constexpr double kCheckMs = 100;
constexpr double kLateMs = 150;

std::vector<std::string> TuneArguments() {
  std::vector<std::string> arguments = {"T120L4"};
  for (int note : kNotes) {
    arguments.push_back("N" + std::to_string(note));
  }
  return arguments;
}

void StopAndContinue(pid_t pid) {
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::this_thread::sleep_for(kStop);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
}

class SpeakerStopped : public ::testing::TestWithParam<bool> {};

TEST_P(SpeakerStopped, EveryNoteKeepsItsLengthAndTheRunIsLongerByTheStop) {
  const bool tune = GetParam();
  TempDir dir;
  CaptureFifo fifo(dir.path() / "speaker");
  ASSERT_TRUE(fifo.ok());
  std::vector<std::string> arguments = TuneArguments();
  std::string program = BuiltProgram("zorvelin-tune").string();
  if (!tune) {
    program = BuiltProgram("zorvelin").string();
    std::string song;
    for (int note : kNotes) {
      song += "note\t" + std::to_string(note) + "\r\nlength\t4\r\n";
    }
    dir.Write("song.txt", song);
    arguments = {"song.txt"};
  }
  RawRun run(program, arguments, {fifo.Audio()}, dir.path());
  // 200 ms into the first note.
  ASSERT_TRUE(fifo.WaitFor(
      [](const auto& events) {
        return events.size() >= 2 && events[1].hz != 0;
      },
      milliseconds(20000)));
  std::this_thread::sleep_for(milliseconds(200));
  StopAndContinue(run.pid());
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << "\n"
      << run.Err();
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(5000)));
  std::vector<SpeakerEvent> events = fifo.Events();
  // The opening silence, then a tone and a gap for each note.
  ASSERT_EQ(events.size(), 1u + 2 * std::size(kNotes)) << TonesText(events);
  events.erase(events.begin());
  auto ms = [&](std::size_t from, std::size_t to) {
    return (events[to].stamped_s - events[from].stamped_s) * 1000;
  };
  const double stop_ms = static_cast<double>(kStop.count());
  // The first note sounded on through the stop.
  EXPECT_GE(ms(0, 1), kToneMs + stop_ms - kCheckMs - kLateMs);
  EXPECT_LE(ms(0, 1), kToneMs + stop_ms + kLateMs);
  // Every later note at its length; the gaps are too short to judge one
  // by one under load, but the whole run tells.
  for (std::size_t i = 2; i + 1 < events.size(); i += 2) {
    SCOPED_TRACE("note " + std::to_string(i / 2 + 1));
    EXPECT_NEAR(ms(i, i + 1), kToneMs, kLateMs) << TonesText(events);
  }
  const double run_ms = ms(0, events.size() - 1) + kGapMs;
  EXPECT_GE(run_ms, kTuneMs + stop_ms - kCheckMs - kLateMs);
  EXPECT_LE(run_ms, kTuneMs + stop_ms + kLateMs);
}

// No sound at all: the run's length tells whether the clock held still.
TEST_P(SpeakerStopped, TheSilentClockHoldsStillToo) {
  const bool tune = GetParam();
  TempDir dir;
  std::vector<std::string> arguments = TuneArguments();
  std::string program = BuiltProgram("zorvelin-tune").string();
  if (!tune) {
    program = BuiltProgram("zorvelin").string();
    std::string song;
    for (int note : kNotes) {
      song += "note\t" + std::to_string(note) + "\r\nlength\t4\r\n";
    }
    dir.Write("song.txt", song);
    arguments = {"song.txt"};
  }
  RawRun run(program, arguments, {"ZORVELIN_AUDIO=none"}, dir.path());
  std::this_thread::sleep_for(milliseconds(700));
  StopAndContinue(run.pid());
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << "\n"
      << run.Err();
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(run.elapsed()).count();
  EXPECT_GE(elapsed_ms,
            kTuneMs + static_cast<double>(kStop.count()) - kCheckMs - kLateMs);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpeakerStopped, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "zorvelin_tune"
                                                         : "zorvelin");
                         });

}  // namespace
}  // namespace zorvelin::testing
