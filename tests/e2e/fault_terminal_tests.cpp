// The terminal as a fault: one that never answers the cursor position
// report, narrow and tall ones, one resized while a tune plays, and none at
// all. The tune plays in each, the screen stays in order, and the terminal
// is handed back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "pty_child.h"
#include "run_program.h"
#include "terminal_support.h"
#include "tmux_session.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Program() { return BuiltProgram("zorvelin").string(); }

// --- A pseudo-terminal that may never answer
// ----------------------------------

struct PtyRun {
  std::string out;
  int status = -1;
  milliseconds to_parsing{-1};  // from the start until "parsing." is shown
  int reports_asked = 0;
};

// Runs zorvelin on a pseudo-terminal of 80 x 25 whose other end is this
// test: it reads everything the program writes and, if `answer` is set,
// answers each cursor position report at once.
PtyRun RunOnPty(const std::filesystem::path& directory, const std::string& song,
                bool answer) {
  PtyChild child({song}, {}, directory,
                 answer ? std::optional(milliseconds(0)) : std::nullopt);
  PtyRun run;
  if (!child.ok()) {
    return run;
  }
  if (child.ReadUntil(
          [](const std::string& out) {
            return out.find("parsing.") != std::string::npos;
          },
          seconds(10))) {
    run.to_parsing = std::chrono::duration_cast<milliseconds>(
        PtyChild::Clock::now() - child.started());
  }
  run.status = child.Wait(seconds(20));
  run.out = child.output();
  run.reports_asked = child.reports_asked();
  return run;
}

TEST(FaultTerminal, TerminalThatNeverAnswersDelaysTheStartByOneWaitAtMost) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(2, 64));
  // The least of three runs each, so that a busy machine's delays do not
  // count as the program's.
  milliseconds answered(100000);
  milliseconds silent(100000);
  for (int i = 0; i < 3; ++i) {
    const PtyRun with_answer = RunOnPty(dir.path(), "song.txt", true);
    const PtyRun without = RunOnPty(dir.path(), "song.txt", false);
    for (const PtyRun* run : {&with_answer, &without}) {
      EXPECT_EQ(run->status, 0) << run->out;
      EXPECT_EQ(run->reports_asked, 1) << run->out;
      EXPECT_NE(run->out.find("Done playing."), std::string::npos) << run->out;
      ASSERT_GE(run->to_parsing.count(), 0);
    }
    answered = std::min(answered, with_answer.to_parsing);
    silent = std::min(silent, without.to_parsing);
  }
  // The first report is waited for at most 1.5 s (a slow link answers in up
  // to a second); the rest is slack for a loaded machine.
  EXPECT_LT(silent - answered, milliseconds(1500 + 150))
      << "answered: " << answered.count()
      << " ms, never answered: " << silent.count() << " ms";
}

// --- Terminal sizes ----------------------------------------------------------

int RowOf(const PaneState& state, const std::string& text) {
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i].find(text) != std::string::npos) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

struct Size {
  int columns;
  int rows;
};

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.columns << " x " << size.rows;
}

class FaultTerminalSize : public ::testing::TestWithParam<Size> {};

// Started on the bottom row, the program scrolls once and writes above the
// key line, wrapping at the terminal's own width; at the end "Done playing."
// stands alone on the first row and the terminal is whole again.
TEST_P(FaultTerminalSize, PlaysWithinTheWholeScreen) {
  const Size size = GetParam();
  TempDir dir;
  // 50 pairs give "parsing." and 51 dots: two rows on 40 columns.
  dir.Write("song.txt", NoteSong(50, 32));
  TmuxSession tmux(size.columns, size.rows);
  tmux.Type("cd " + dir.path().string() + " && clear; i=0; while [ $i -lt " +
            std::to_string(size.rows + 5) +
            " ]; do echo line$i; i=$((i+1)); "
            "done");
  tmux.WaitFor([&](const PaneState& s) { return s.cursor_row == size.rows; },
               seconds(10));
  tmux.Type(Program() + " song.txt; echo status=$?");
  const std::string dots(51, '.');
  const std::string shown = "parsing." + dots;
  // While the tune plays (50 thirty-second notes: 3 s).
  PaneState playing = tmux.WaitFor(
      [&](const PaneState& s) {
        std::string text;
        for (const std::string& row : s.rows) {
          text += row;
        }
        return text.find(shown) != std::string::npos;
      },
      seconds(10));
  const int first = RowOf(playing, "parsing.");
  ASSERT_GT(first, 0);
  std::string text;
  for (int row = first; row <= static_cast<int>(playing.rows.size()); ++row) {
    const std::string& cells = playing.rows[row - 1];
    EXPECT_LE(static_cast<int>(cells.size()), size.columns) << "row " << row;
    text += cells;
  }
  EXPECT_EQ(text.substr(0, shown.size()), shown);
  const int used_rows =
      (static_cast<int>(shown.size()) + size.columns - 1) / size.columns;
  // The text ends on the row above the key line, which stays blank.
  EXPECT_EQ(first + used_rows - 1, size.rows - 1);
  ASSERT_EQ(static_cast<int>(playing.rows.size()), size.rows);
  EXPECT_EQ(playing.rows[size.rows - 1], "");

  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(20)));
  const PaneState done = tmux.State();
  EXPECT_EQ(done.rows[0], "Done playing.");
  EXPECT_TRUE(TerminalIsWhole(done, size.rows));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultTerminalSize,
                         ::testing::Values(Size{40, 25}, Size{80, 43},
                                           Size{80, 50}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// --- Resized while playing ---------------------------------------------------

class FaultTerminalResize : public ::testing::TestWithParam<Size> {};

TEST_P(FaultTerminalResize, TuneEndsAndTheNewScreenIsWhole) {
  const Size to = GetParam();
  TempDir dir;
  dir.Write("song.txt", NoteSong(12, 8));  // 3 s
  TmuxSession tmux(80, 25);
  tmux.Type("cd " + dir.path().string() + " && clear");
  tmux.Type(Program() + " song.txt; echo status=$?");
  ASSERT_TRUE(tmux.WaitForText("parsing.", seconds(10)));
  tmux.Run("resize-window -x " + std::to_string(to.columns) + " -y " +
           std::to_string(to.rows));
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(20)));
  const PaneState state = tmux.State();
  EXPECT_EQ(RowOf(state, "Done playing."), 1);
  EXPECT_TRUE(TerminalIsWhole(state, to.rows));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultTerminalResize,
                         ::testing::Values(Size{60, 15}, Size{100, 40}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// --- No terminal at all ------------------------------------------------------

TEST(FaultTerminal, NoTerminalAtAllPlaysToStandardOutput) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  const RunResult result =
      RunProgram({.arguments = {"song.txt"}, .directory = dir.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  // "parsing.", a dot for each of the four steps and the one that ends the
  // walk, and the last line.
  EXPECT_EQ(result.out, "parsing......Done playing.\r\n");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.elapsed, milliseconds(450));
}

}  // namespace
}  // namespace zorvelin::testing
