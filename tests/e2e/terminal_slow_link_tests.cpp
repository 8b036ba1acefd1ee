// The terminal over a slow link, keys typed ahead, and a job sent to the
// background: a cursor report that comes late is still taken within the
// wait, never answers the key prompt and never reaches the shell; keys read
// while the report is awaited reach the shell after the program; a job in
// the background leaves the screen and the terminal's modes to the shell.
#include <gtest/gtest.h>
#include <unistd.h>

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
    dir.Write("song.txt", NoteSong(24, 8));  // 3 s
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
  PtyChild child({"song.txt"}, {}, dir.path(), milliseconds(0),
                 /*stranger=*/true);
  ASSERT_TRUE(child.ok());
  child.Type("echo next\r");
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

TEST(TerminalBackground, AJobContinuedInTheBackgroundLeavesTheScreenAlone) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(24, 8));  // 3 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type("$z song.txt");
  ASSERT_TRUE(tmux.WaitForText("parsing...", seconds(10)));
  tmux.Keys("C-z");
  ASSERT_TRUE(tmux.WaitForText("Stopped", seconds(5)));
  tmux.Type("bg");
  // A command meanwhile that changes the terminal's modes: the job must
  // not put back the ones it found.
  tmux.Type("stty -echoctl; stty -g > during; echo meanwhile");
  ASSERT_TRUE(tmux.WaitForText("Done playing.", seconds(15)));
  std::this_thread::sleep_for(milliseconds(300));
  // The quotes keep the command's own row from showing the answer.
  tmux.Type("stty -g | cmp -s - during && echo modes=ke''pt");
  const PaneState state = tmux.WaitFor(
      [](const PaneState& s) { return RowStartingWith(s, "modes=kept") > 0; },
      seconds(5));
  EXPECT_GT(RowStartingWith(state, "modes=kept"), 0)
      << "the terminal's modes were changed under the shell";
  EXPECT_GT(RowStartingWith(state, "meanwhile"), 0)
      << "the screen was cleared under the shell";
  EXPECT_GT(RowStartingWith(state, "$ bg"), 0);
  EXPECT_TRUE(TerminalIsWhole(state, 25));
}

}  // namespace
}  // namespace zorvelin::testing
