// The terminal over a slow link, keys typed ahead, and a job sent to the
// background: a cursor report that comes late is still taken within the
// wait, never answers the key prompt and never reaches the shell; keys read
// while the report is awaited reach the shell after the program; a job in
// the background leaves the screen and the terminal's modes to the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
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

// PtyChild answers every report with row 5, column 1; the console then
// writes "parsing." there.
constexpr char kParsingOnRow5[] = "\x1b[5;1Hparsing.";

TEST(TerminalSlowLink, AReportWithinTheWaitPlacesTheOutputUnderTheCommand) {
  struct Case {
    const char* name;
    std::optional<int> reply_ms;
    bool taken;  // the report came within the wait
  };
  const Case cases[] = {
      {"at once", 0, true},
      {"after 0.3 s", 300, true},
      {"after 1 s", 1000, true},
      // Too late for the wait: the bottom row, and the report is read and
      // dropped when it comes.
      {"after 2 s", 2000, false},
      {"never", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("song.txt", NoteSong(12, 8));  // 3 s
    std::optional<milliseconds> reply;
    if (c.reply_ms) {
      reply = milliseconds(*c.reply_ms);
    }
    PtyChild child({"song.txt"}, {}, dir.path(), reply);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.Wait(seconds(20)), 0) << child.output();
    EXPECT_EQ(child.reports_asked(), 1) << child.output();
    EXPECT_EQ(child.output().find(kParsingOnRow5) != std::string::npos, c.taken)
        << child.output();
    EXPECT_NE(child.output().find("Done playing."), std::string::npos);
    // Nothing of the report is left for the shell.
    EXPECT_EQ(child.LeftInInput(), "");
  }
}

TEST(TerminalSlowLink, ALateReportDoesNotAnswerTheKeyPrompt) {
  for (int reply_ms : {300, 1000, 2500}) {
    SCOPED_TRACE("report after " + std::to_string(reply_ms) + " ms");
    TempDir dir;
    // A device name as the song: the error report and the prompt at once.
    PtyChild child({"kybd:"}, {}, dir.path(), milliseconds(reply_ms));
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string& out) {
          return out.find("Hit any key") != std::string::npos;
        },
        seconds(10)))
        << child.output();
    // The report has come and gone by then; the prompt still waits.
    EXPECT_EQ(child.Wait(milliseconds(reply_ms + 1500)), -1) << child.output();
    EXPECT_EQ(child.replies_written(), 1);
    child.Type("x");
    EXPECT_EQ(child.Wait(seconds(5)), 1) << child.output();
    EXPECT_EQ(child.LeftInInput(), "");
  }
}

// The same through a real slow link in tmux: a relay that passes what is
// typed (the terminal's answers included) on to an inner shell late.
class TerminalBehindASlowLink : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    dir_.Write("song.txt", NoteSong(12, 8));  // 3 s
    Prepare(tmux_, dir_);
    const std::string relay =
        std::string(ZORVELIN_SOURCE_DIR) + "/tests/e2e/slow_link_relay.py";
    tmux_.Type("/usr/bin/python3 " + relay + " " + std::to_string(GetParam()) +
               " sh");
    tmux_.WaitFor(
        [](const PaneState& s) { return TmuxSession::CountPrompts(s) == 2; },
        seconds(10));
  }
  void TearDown() override { tmux_.Type("exit"); }

  // The rows of the pane, for a failure's message.
  std::string Rows() {
    std::string rows;
    for (const std::string& row : tmux_.State().rows) {
      rows += "|" + row + "\n";
    }
    return rows;
  }

  TempDir dir_;
  TmuxSession tmux_{80, 25};
};

TEST_P(TerminalBehindASlowLink, TheTunePlaysUnderTheCommandAndLeavesNothing) {
  const std::string command = "$z song.txt; echo status=$?";
  tmux_.Type(command);
  const PaneState playing = tmux_.WaitFor(
      [](const PaneState& s) { return RowStartingWith(s, "parsing...") > 0; },
      seconds(10));
  const int parsing = RowStartingWith(playing, "parsing...");
  ASSERT_GT(parsing, 0) << Rows();
  EXPECT_EQ(parsing, RowStartingWith(playing, "$ " + command) + 1) << Rows();
  ASSERT_TRUE(tmux_.WaitForText("status=0", seconds(15))) << Rows();
  // A report left in the input would be read, and echoed, with this line.
  tmux_.Type("echo after-$((40+2))");
  const PaneState after = tmux_.WaitFor(
      [](const PaneState& s) { return RowStartingWith(s, "after-42") > 0; },
      seconds(10));
  const int answer = RowStartingWith(after, "after-42");
  ASSERT_GT(answer, 1) << Rows();
  EXPECT_EQ(after.rows[answer - 2], "$ echo after-$((40+2))") << Rows();
  for (const std::string& row : after.rows) {
    EXPECT_EQ(row.find(";1R"), std::string::npos) << Rows();
  }
}

TEST_P(TerminalBehindASlowLink, HitAnyKeyWaitsForAKey) {
  tmux_.Type("$z kybd:; echo status=$?");
  ASSERT_TRUE(tmux_.WaitForText("Hit any key", seconds(10))) << Rows();
  // Every answer of the terminal has come through by then.
  std::this_thread::sleep_for(
      milliseconds(static_cast<int>(GetParam() * 1000) + 2000));
  EXPECT_FALSE(tmux_.WaitForText("status=1", milliseconds(0))) << Rows();
  tmux_.Keys("x");
  EXPECT_TRUE(tmux_.WaitForText("status=1", seconds(10))) << Rows();
}

INSTANTIATE_TEST_SUITE_P(Delays, TerminalBehindASlowLink,
                         ::testing::Values(0.0, 0.3, 1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return "Delay" +
                                  std::to_string(
                                      static_cast<int>(info.param * 1000)) +
                                  "Ms";
                         });

TEST(TerminalTypeAhead, KeysTypedWhileTheReportIsAwaitedAreKeptForTheShell) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  PtyChild child({"song.txt"}, {}, dir.path(), milliseconds(300));
  ASSERT_TRUE(child.ok());
  // Typed after the report was asked for and before it is answered: the
  // program reads them while it waits.
  ASSERT_TRUE(child.ReadUntil(
      [&](const std::string&) { return child.reports_asked() == 1; },
      seconds(10)));
  child.Type("echo next\r");
  EXPECT_EQ(child.Wait(seconds(10)), 0) << child.output();
  EXPECT_NE(child.output().find(kParsingOnRow5), std::string::npos)
      << child.output();
  // The terminal turned the Enter into a line feed as it took the keys.
  EXPECT_EQ(child.LeftInInput(), "echo next\n");
}

// The terminal's answer and keys typed before and after it, in one write:
// given back, the keys keep the order they were typed in (the line is
// "echo A; echo B", never "echo B" first).
TEST(TerminalTypeAhead, KeysAroundTheReportKeepTheirOrder) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  PtyChild child({"song.txt"}, {}, dir.path(), std::nullopt);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.ReadUntil(
      [&](const std::string&) { return child.reports_asked() == 1; },
      seconds(10)));
  child.Type("echo A; \x1b[5;1Recho B\r");
  EXPECT_EQ(child.Wait(seconds(10)), 0) << child.output();
  EXPECT_NE(child.output().find(kParsingOnRow5), std::string::npos)
      << child.output();
  EXPECT_EQ(child.LeftInInput(), "echo A; echo B\n");
}

// Where the kernel would not take the keys back, the report is not asked
// for while keys wait: they stay for the shell, and the console starts on
// the bottom row.
TEST(TerminalTypeAhead, KeysThatCouldNotBeGivenBackAreNotRead) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  // Typed before the program starts: typed after, it may come once the
  // program has asked for the report, as it rightly does with no key
  // waiting.
  PtyChild child({"song.txt"}, {}, dir.path(), milliseconds(0),
                 /*stranger=*/true, "echo next\r");
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child.Wait(seconds(10)), 0) << child.output();
  EXPECT_EQ(child.reports_asked(), 0) << child.output();
  EXPECT_NE(child.output().find("Done playing."), std::string::npos);
  EXPECT_EQ(child.LeftInInput(), "echo next\n");
}

TEST(TerminalTypeAhead, ALineTypedWithTheCommandRunsAfterIt) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  // Both lines in one send-keys, as fast as a paste. The second line's
  // output differs from its text, which the terminal echoes as it is typed.
  tmux.Run(
      "send-keys -l '$z song.txt; echo status=$?\recho typed-$((40+2))\r'");
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(10)));
  EXPECT_TRUE(tmux.WaitForText("typed-42", seconds(5)))
      << "the line typed ahead did not run";
}

// The job writes an open line of dots as redirected output does, which the
// shell's own output joins on whatever row the two meet ("$ ...parsing."
// and "......meanwhile"), so the shell's answers are looked for anywhere in
// a row, and a clear is told by the row the job was started on: a clear
// blanks it, however late either side comes.
TEST(TerminalBackground, AJobInTheBackgroundLeavesTheScreenAlone) {
  struct Case {
    const char* name;
    bool started_in_background;
  };
  const Case cases[] = {{"continued with bg", false}, {"started with &", true}};
  const auto shows = [](const PaneState& state, const std::string& text) {
    return std::any_of(state.rows.begin(), state.rows.end(),
                       [&](const std::string& row) {
                         return row.find(text) != std::string::npos;
                       });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("song.txt", NoteSong(24, 8));  // 6 s
    TmuxSession tmux(80, 25);
    Prepare(tmux, dir);
    if (c.started_in_background) {
      tmux.Type("$z song.txt &");
    } else {
      tmux.Type("$z song.txt");
      ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
      tmux.Keys("C-z");
      ASSERT_TRUE(tmux.WaitForText("Stopped", seconds(5)));
      tmux.Type("bg");
    }
    // A command meanwhile that changes the terminal's modes: the job must
    // not put back the ones it found. The quotes keep the command's own
    // row from showing the answer.
    tmux.Type("stty -echoctl; stty -g > during; echo mean''while");
    ASSERT_TRUE(tmux.WaitForText("Done playing.", seconds(15)));
    std::this_thread::sleep_for(milliseconds(300));
    tmux.Type("stty -g | cmp -s - during && echo modes=ke''pt");
    const PaneState state = tmux.WaitFor(
        [&](const PaneState& s) { return shows(s, "modes=kept"); }, seconds(5));
    std::string rows;
    for (const std::string& row : state.rows) {
      rows += "|" + row + "\n";
    }
    EXPECT_TRUE(shows(state, "modes=kept"))
        << "the terminal's modes were changed under the shell\n"
        << rows;
    EXPECT_EQ(state.rows.empty() ? "" : state.rows[0].substr(0, 13),
              "$ $z song.txt")
        << "the screen was cleared under the shell\n"
        << rows;
    EXPECT_TRUE(shows(state, "meanwhile"))
        << "the screen was cleared under the shell\n"
        << rows;
    EXPECT_TRUE(TerminalIsWhole(state, 25));
  }
}

// Brought back with fg before it ends, the job takes the terminal again:
// its final screen, and the modes it found, as a job never sent away.
TEST(TerminalBackground, BroughtBackWithFgItTakesTheTerminalAgain) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(24, 8));  // 6 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type("$z song.txt");
  ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
  tmux.Keys("C-z");
  ASSERT_TRUE(tmux.WaitForText("Stopped", seconds(5)));
  tmux.Type("bg");
  std::this_thread::sleep_for(milliseconds(300));
  tmux.Type("fg");
  ASSERT_TRUE(tmux.WaitForText("Done playing.", seconds(15)));
  tmux.Type(std::string("echo status=$?; ") + kSameModes);
  ASSERT_TRUE(ShellReported(tmux, "status=0"));
  const PaneState state = tmux.State();
  EXPECT_EQ(RowStartingWith(state, "Done playing."), 1)
      << "the final screen was not shown";
  EXPECT_TRUE(TerminalIsWhole(state, 25));
}

}  // namespace
}  // namespace zorvelin::testing
