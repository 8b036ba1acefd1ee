// The one road out for signals, seen from the shell: whatever ends the run
// mid-tune, the rows the program wrote stay and the shell goes on at column
// 1 of the row below them, with the terminal whole and its modes as they
// were; "Done playing." never follows a signal; and Ctrl-Z stops the tune,
// gives the shell a whole terminal, and fg goes on where it stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "fault_support.h"
#include "pty_child.h"
#include "run_program.h"
#include "terminal_support.h"
#include "tmux_session.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The pane's rows, for a failure's message.
std::string Rows(const PaneState& state) {
  std::string rows;
  for (const std::string& row : state.rows) {
    rows += "|" + row + "\n";
  }
  return rows;
}

bool IsDotRow(const std::string& row) {
  return row.rfind("parsing.", 0) == 0 &&
         row.find_first_not_of('.', 8) == std::string::npos;
}

enum class Sender { kKeyboard, kKill, kFileLimit };

struct RoadCase {
  const char* name;
  int signal_number;
  Sender sender;
  // A file-size limit is no signal's ending but a write failure: its one
  // line between the dots and the status, which is 1.
  const char* failure = nullptr;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class TerminalSignalRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(TerminalSignalRoad, RowsStayAndTheShellGoesOnBelowThem) {
  const RoadCase& c = GetParam();
  TempDir dir;
  dir.Write("long.txt", NoteSong(40, 8));  // 10 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  const std::string report = std::string("; echo status=$?; ") + kSameModes;
  if (c.sender == Sender::kFileLimit) {
    // A render limited to 10 KB: the write past the limit raises SIGXFSZ.
    tmux.Type("(ulimit -f 10; ZORVELIN_AUDIO=file:out.wav exec $z long.txt)" +
              report);
  } else {
    // The inner shell writes its number and becomes the program.
    tmux.Type("sh -c 'echo $$ > pid; exec $z long.txt'" + report);
    ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
    const pid_t pid = std::stoi(ReadFile(dir.path() / "pid"));
    ASSERT_TRUE(
        SendSignal(tmux, c.sender == Sender::kKeyboard, c.signal_number, pid));
  }
  const std::string status =
      "status=" +
      std::to_string(c.failure != nullptr ? 1 : 128 + c.signal_number);
  ASSERT_TRUE(ShellReported(tmux, status)) << Rows(tmux.State());
  const PaneState state = tmux.State();
  // The command (wrapped over two rows), what the program wrote, then the
  // shell at the start of the row below.
  std::size_t row = 0;
  while (row < state.rows.size() && !IsDotRow(state.rows[row])) {
    ++row;
  }
  ASSERT_LT(row, state.rows.size()) << "no row of dots\n" << Rows(state);
  ++row;
  ASSERT_LT(row + 1, state.rows.size());
  // Nothing between but a render's failure.
  if (c.failure != nullptr) {
    EXPECT_EQ(state.rows[row], c.failure) << Rows(state);
    ++row;
    ASSERT_LT(row + 1, state.rows.size());
  }
  EXPECT_EQ(state.rows[row], status) << Rows(state);
  EXPECT_EQ(state.rows[row + 1], "modes=same");
  EXPECT_TRUE(TerminalIsWhole(state, 25));
  for (const std::string& row : state.rows) {
    EXPECT_EQ(row.find("Done playing."), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignalRoad,
    ::testing::Values(RoadCase{"CtrlC", SIGINT, Sender::kKeyboard},
                      RoadCase{"SIGTERM", SIGTERM, Sender::kKill},
                      RoadCase{"SIGUSR1", SIGUSR1, Sender::kKill},
                      RoadCase{"SIGUSR2", SIGUSR2, Sender::kKill},
                      RoadCase{"SIGALRM", SIGALRM, Sender::kKill},
                      RoadCase{"SIGQUIT", SIGQUIT, Sender::kKill},
                      RoadCase{"SIGXFSZ", SIGXFSZ, Sender::kKill},
                      RoadCase{"FileSizeLimit", SIGXFSZ, Sender::kFileLimit,
                               "zorvelin: cannot write out.wav (File too "
                               "large); it is left as it was"}),
    [](const ::testing::TestParamInfo<RoadCase>& info) {
      return std::string(info.param.name);
    });

// SIGINT at random moments of a short tune: the ending never lets the main
// thread's "Done playing." through, whatever it was doing.
TEST(TerminalSignalRace, InterruptAtRandomMomentsNeverPrintsDonePlaying) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  std::mt19937 random(std::random_device{}());
  // Up to 0.4 s after "parsing." is shown: within the tune, before its end.
  std::uniform_int_distribution<int> moment_us(0, 400'000);
  for (int run = 0; run < 50; ++run) {
    const int delay = moment_us(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", SIGINT " +
                 std::to_string(delay) + " us into the tune");
    PtyChild child({"song.txt"}, {}, dir.path(), milliseconds(0));
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string& out) {
          return out.find("parsing.") != std::string::npos;
        },
        seconds(10)))
        << child.output();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    EXPECT_EQ(child.Wait(seconds(10)), 130);
    EXPECT_EQ(child.output().find("Done playing."), std::string::npos)
        << child.output();
  }
}

// Ctrl-Z stops the tune and gives the shell a whole terminal; fg takes it
// again and the tune goes on where it was: on the silent clock the run
// lasts as long as one never stopped, plus the time stopped.
TEST(TerminalStop, CtrlZHandsBackAndFgGoesOnWhereItWas) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(8, 8));  // 2 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  // The inner shell times the run; it stops and goes on with the program.
  const std::string timed =
      "sh -c 's=$(date +%s%N); $z song.txt; echo status=$? "
      "ms=$(( ($(date +%s%N) - s) / 1000000 ))'";
  tmux.Type(timed);
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(10)));
  auto elapsed_ms = [](const PaneState& state, int nth) {
    int seen = 0;
    for (const std::string& row : state.rows) {
      const std::size_t at = row.find("status=0 ms=");
      if (at != std::string::npos && ++seen == nth) {
        return std::stoi(row.substr(at + 12));
      }
    }
    return -1;
  };
  const int unstopped = elapsed_ms(tmux.State(), 1);
  ASSERT_GT(unstopped, 0);

  tmux.Type("clear; " + timed);
  ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
  std::this_thread::sleep_for(milliseconds(500));
  tmux.Keys("C-z");
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(tmux.WaitForText("Stopped", seconds(5)));
  PaneState state = tmux.State();
  EXPECT_TRUE(TerminalIsWhole(state, 25));
  tmux.Type(kSameModes);
  EXPECT_TRUE(tmux.WaitForText("modes=same", seconds(5)));
  std::this_thread::sleep_for(milliseconds(1000));
  tmux.Type("fg");
  const auto continued_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(10)));
  state = tmux.State();
  EXPECT_EQ(state.rows[0], "Done playing.");
  const int stopped_ms = static_cast<int>(
      std::chrono::duration_cast<milliseconds>(continued_at - stopped_at)
          .count());
  const int total = elapsed_ms(state, 1);
  EXPECT_NEAR(total, unstopped + stopped_ms, 50)
      << "never stopped: " << unstopped << " ms, stopped for " << stopped_ms
      << " ms";
  tmux.Type(kSameModes);
  EXPECT_TRUE(tmux.WaitForText("modes=same", seconds(5)));
  state = tmux.State();
  EXPECT_TRUE(TerminalIsWhole(state, 25));
}

// A stop longer than the device's stall limit (4 s): the paused device is
// not taken for a stalled one, and the tune ends on it after fg.
TEST(TerminalStop, AStoppedDeviceIsNotTakenForALostOne) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(8, 8));  // 2 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type(
      "ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk.raw "
      "$z song.txt 2>err.txt");
  ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
  std::this_thread::sleep_for(milliseconds(500));
  tmux.Keys("C-z");
  ASSERT_TRUE(tmux.WaitForText("Stopped", seconds(5)));
  std::this_thread::sleep_for(seconds(5));
  tmux.Type("fg");
  ASSERT_TRUE(tmux.WaitForText("Done playing.", seconds(10)));
  tmux.Type("echo status=$?");
  EXPECT_TRUE(tmux.WaitForText("status=0", seconds(5)));
  const std::string err = ReadFile(dir.path() / "err.txt");
  EXPECT_EQ(err.find("zorvelin:"), std::string::npos) << err;
}

}  // namespace
}  // namespace zorvelin::testing
