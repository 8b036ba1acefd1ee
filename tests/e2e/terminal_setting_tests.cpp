// The program in the terminal settings users really have: no terminal
// description or one that cannot address the screen, output redirected in
// a background job, text written to the terminal outside the console, and a
// terminal that answers the cursor report too late.
#include <gtest/gtest.h>

#include <chrono>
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

// The rows from `first` (1-based) on, up to the first row that starts with
// `last`, inclusive; empty when `last` never comes.
std::vector<std::string> RowsThrough(const PaneState& state, int first,
                                     const std::string& last) {
  std::vector<std::string> rows;
  for (int row = first; row <= static_cast<int>(state.rows.size()); ++row) {
    rows.push_back(state.rows[row - 1]);
    if (rows.back().rfind(last, 0) == 0) {
      return rows;
    }
  }
  return {};
}

// --- No usable terminal description -----------------------------------------

TEST(TerminalWithoutAddressing, EveryTextAppearsOneTextPerLine) {
  struct Case {
    const char* name;
    const char* prefix;  // how the command line sets TERM
  };
  const Case cases[] = {
      {"TERM unset", "env -u TERM"},
      {"TERM unknown", "env TERM=nosuchterm"},
      {"TERM=dumb", "env TERM=dumb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("one.txt", NoteSong(2, 16));  // 0.25 s
    TmuxSession tmux(80, 25);
    Prepare(tmux, dir);
    const std::string prefix = c.prefix;
    tmux.Type(prefix + " $z nosuch.txt; echo status=$?; " + prefix +
              " $z one.txt; echo status=$?");
    PaneState state = tmux.WaitFor(
        [](const PaneState& s) { return RowStartingWith(s, "status=0") > 0; },
        seconds(10));
    const std::vector<std::string> expected = {
        "Error: File not found.",
        "",
        "Syntax: zorvelin filename",
        "",
        "filename:  the name of the file to be read (read the doc for more "
        "info)",
        "",
        "",
        "Written by: The zorvelin authors [https://zorvelin.example.org]",
        "Please send your questions and comments to: "
        "authors@zorvelin.example.org",
        "status=1",
        // "parsing.", a dot for each of the two steps and one at the end.
        "parsing....Done playing.",
        "status=0",
    };
    // Row 1 (and 2, if it wraps) holds the command.
    const int first = RowStartingWith(state, "Error: File not found.");
    ASSERT_GT(first, 1);
    EXPECT_EQ(RowsThrough(state, first, "status=0"), expected);
  }
}

// --- Output redirected -------------------------------------------------------

TEST(TerminalRedirected, BackgroundJobRunsToItsEndAndLeavesTheTerminalAlone) {
  TempDir dir;
  dir.Write("eight.txt", NoteSong(8, 8));  // 2 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type("echo marker; $z eight.txt >log.txt 2>&1 </dev/null &");
  tmux.Type("sleep 1; jobs; wait $!; echo status=$?");
  PaneState state = tmux.WaitFor(
      [](const PaneState& s) { return RowStartingWith(s, "status=") > 0; },
      seconds(15));
  tmux.Type(std::string(kSameModes) + "; jobs");
  EXPECT_TRUE(tmux.WaitForText("modes=same", seconds(5)));
  state = tmux.State();
  EXPECT_GT(RowStartingWith(state, "status=0"), 0);
  for (const std::string& row : state.rows) {
    EXPECT_EQ(row.find("Stopped"), std::string::npos) << row;
    // Nothing of the program reached the terminal.
    EXPECT_EQ(row.find("parsing."), std::string::npos) << row;
  }
  // The terminal was not cleared.
  EXPECT_GT(RowStartingWith(state, "marker"), 0);
  EXPECT_TRUE(TerminalIsWhole(state, 25));
  // Exactly what a redirected run writes: "parsing.", nine dots, the line.
  EXPECT_EQ(ReadFile(dir.path() / "log.txt"),
            "parsing." + std::string(9, '.') + "Done playing.\r\n");
}

// --- Text written outside the console ----------------------------------------

TEST(TerminalOutsideText, No87EchoStaysAboveParsingWhileTheTunePlays) {
  TempDir dir;
  dir.Write("long.txt", NoteSong(12, 8));  // 3 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type("NO87=x $z long.txt; echo status=$?");
  const PaneState playing = tmux.WaitFor(
      [](const PaneState& s) { return RowStartingWith(s, "parsing...") > 0; },
      seconds(10));
  const int parsing = RowStartingWith(playing, "parsing...");
  ASSERT_GT(parsing, 1);
  EXPECT_EQ(playing.rows[parsing - 2], "x");
  EXPECT_TRUE(tmux.WaitForText("status=0", seconds(15)));
}

TEST(TerminalOutsideText, NoAudioDeviceLineIsReadableWhileTheTunePlays) {
  TempDir dir;
  dir.Write("long.txt", NoteSong(12, 8));  // 3 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  // A driver that cannot open: the tune plays on the silent clock.
  tmux.Type(
      "ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=nosuchdriver $z long.txt; "
      "echo status=$?");
  // Some dots after the line, so the console has written since it.
  const std::string said = "zorvelin: no audio device";
  const PaneState playing = tmux.WaitFor(
      [&](const PaneState& s) {
        const int line = RowStartingWith(s, said);
        return line > 0 && line + 2 <= static_cast<int>(s.rows.size()) &&
               s.rows[line + 1].rfind("...", 0) == 0;
      },
      seconds(10));
  const int parsing = RowStartingWith(playing, "parsing.");
  const int line = RowStartingWith(playing, said);
  ASSERT_GT(parsing, 0);
  ASSERT_GT(line, parsing);
  // The line wraps once at 80 columns; the dots go on below it.
  const std::string text = playing.rows[line - 1] + playing.rows[line];
  EXPECT_NE(text.find("playing silently"), std::string::npos) << text;
  EXPECT_EQ(playing.rows[parsing - 1], "parsing.");
  const std::string& dots = playing.rows[line + 1];
  EXPECT_EQ(dots, std::string(dots.size(), '.'));
  EXPECT_TRUE(tmux.WaitForText("status=0", seconds(15)));
}

// The screen's clear before "Done playing." wipes the line away; it is
// written once more below the last output, after the hand-back.
TEST(TerminalOutsideText, NoAudioDeviceLineIsLeftBelowTheEnd) {
  TempDir dir;
  dir.Write("short.txt", NoteSong(4, 8));  // 1 s
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  // ALSA with a card that no machine has: the open fails as it does on a
  // machine without a sound card.
  tmux.Type(
      "ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=alsa AUDIODEV=hw:99 $z short.txt; "
      "echo status=$?");
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(15)));
  const PaneState done = tmux.State();
  const std::string said = "zorvelin: no audio device";
  const int end = RowStartingWith(done, "Done playing.");
  ASSERT_GT(end, 0);
  int lines_below = 0;
  for (std::size_t row = static_cast<std::size_t>(end); row < done.rows.size();
       ++row) {
    lines_below += done.rows[row].rfind(said, 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(lines_below, 1) << ::testing::PrintToString(done.rows);
  EXPECT_EQ(done.rows[static_cast<std::size_t>(end)].rfind(said, 0), 0u)
      << ::testing::PrintToString(done.rows);
}

// --- A cursor report that comes too late -------------------------------------

TEST(TerminalLateReport, ReplyAfter300MsIsNotLeftInTheInput) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      // Over in far less than 300 ms.
      {"usage screen", {"?"}, 0},
      {"short tune", {"song.txt"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("song.txt", NoteSong(4, 16));  // 0.5 s
    PtyChild child(c.arguments, {}, dir.path(), milliseconds(300));
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.Wait(seconds(10)), c.status) << child.output();
    EXPECT_EQ(child.reports_asked(), 1) << child.output();
    // The reply reached the program while it ran.
    EXPECT_EQ(child.replies_written(), 1);
    EXPECT_EQ(child.LeftInInput(), "");
  }
}

// --- The song typed on the console -------------------------------------------

TEST(TerminalConsoleSong, CtrlZEndsTheTypedSongAndCtrlCStillEndsTheRun) {
  struct Case {
    const char* name;
    const char* last_key;
    const char* shown;  // what the run shows last
    int status;
  };
  const Case cases[] = {
      {"Ctrl-Z ends the data", "C-z", "Done playing.", 0},
      {"Ctrl-C ends the run", "C-c", "parsing.", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TmuxSession tmux(80, 25);
    Prepare(tmux, dir);
    tmux.Type(std::string("$z CON; echo status=$?; ") + kSameModes);
    ASSERT_TRUE(tmux.WaitForText("parsing.", seconds(10)));
    // One note: number 37, length 8; Enter sends the CR that ends a line.
    tmux.Keys("n Tab 3 7 Enter l Tab 8 Enter");
    tmux.Keys(c.last_key);
    const std::string status = "status=" + std::to_string(c.status);
    ASSERT_TRUE(tmux.WaitForText(status, seconds(10)));
    EXPECT_TRUE(tmux.WaitForText("modes=same", seconds(5)));
    const PaneState state = tmux.State();
    const int shown = RowStartingWith(state, c.shown);
    ASSERT_GT(shown, 0);
    EXPECT_EQ(state.rows[shown], status);
  }
}

}  // namespace
}  // namespace zorvelin::testing
