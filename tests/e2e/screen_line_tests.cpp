// The run's lines on a real terminal: a line on standard error is written
// again after the hand-back only when the console has wiped it (the clear
// before "Done playing."), never twice where it still stands; a terminal
// too small for the console's lines gets plain lines, as redirected output
// does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "terminal_support.h"

namespace zorvelin::testing {
namespace {

using std::chrono::seconds;

std::string ShortSong() { return "n\t37\r\nl\t16\r\n"; }

// How often `text` begins a row of the pane.
int RowsStartingWith(const PaneState& state, const std::string& text) {
  int count = 0;
  for (const std::string& row : state.rows) {
    count += row.rfind(text, 0) == 0 ? 1 : 0;
  }
  return count;
}

TEST(ScreenLines, ALineStillOnTheScreenIsNotWrittenTwice) {
  struct Case {
    const char* label;
    std::string command;
    std::string line;
    const char* song;
  };
  const Case cases[] = {
      {"a device that is not there",
       "ZORVELIN_AUDIO=device:NoSuchDevice $z song.txt",
       "zorvelin: no playback device is named \"NoSuchDevice\"",
       "n\t37\r\nl\t16\r\n"},
      {"a render name that is no render",
       "ZORVELIN_AUDIO=file:x.mp3 $z song.txt", "zorvelin: cannot render to",
       "n\t37\r\nl\t16\r\n"},
      // No device, and a note the player refuses: the run ends in its
      // report, with no clear.
      {"no audio device, ended by an error",
       "ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=nosuchdriver $z song.txt",
       "zorvelin: no audio device", "n\t37\r\nl\t16\r\nn\t85\r\nl\t4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("song.txt", c.song);
    TmuxSession tmux(100, 25);
    Prepare(tmux, dir);
    tmux.Type("ZORVELIN_HINTS=0 " + c.command + "; echo status=$?");
    // After an error report the program waits for a key.
    const auto prompt = [](const PaneState& s) {
      for (const std::string& row : s.rows) {
        if (row.find("Hit any key") != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    const PaneState ended = tmux.WaitFor(
        [&](const PaneState& s) {
          return prompt(s) || RowStartingWith(s, "status=") > 0;
        },
        seconds(15));
    if (prompt(ended)) {
      tmux.Keys("x");
    }
    ASSERT_TRUE(tmux.WaitForText("status=1", seconds(15)));
    const PaneState state = tmux.State();
    EXPECT_EQ(RowsStartingWith(state, c.line), 1)
        << ::testing::PrintToString(state.rows);
    EXPECT_EQ(RowsStartingWith(state, "parsing."), 1);
  }
}

// Once the clear has wiped it, the line is written once more, below the
// end: once, not twice.
TEST(ScreenLines, ALineTheClearWipedIsWrittenOnceBelowTheEnd) {
  TempDir dir;
  dir.Write("song.txt", ShortSong());
  TmuxSession tmux(100, 25);
  Prepare(tmux, dir);
  tmux.Type(
      "ZORVELIN_AUDIO=auto SDL_AUDIODRIVER=nosuchdriver $z song.txt; echo "
      "status=$?");
  ASSERT_TRUE(tmux.WaitForText("status=0", seconds(15)));
  const PaneState state = tmux.State();
  EXPECT_EQ(state.rows[0], "Done playing.");
  EXPECT_EQ(RowsStartingWith(state, "zorvelin: no audio device"), 1)
      << ::testing::PrintToString(state.rows);
  EXPECT_EQ(state.rows[1].rfind("zorvelin: no audio device", 0), 0u);
}

// The whole history of the pane, wrapped rows joined into their lines.
std::string History(TmuxSession& tmux) {
  return tmux.Run("capture-pane -p -J -S - -E -");
}

// "Done playing." on a 10x2 terminal came out as "ng.e playi": its one-row
// view port scrolled the line's start away. Written as plain lines, the
// terminal wraps them itself and nothing is lost.
TEST(ScreenLines, ATerminalTooSmallGetsPlainLines) {
  TempDir dir;
  dir.Write("s.txt", ShortSong());
  TmuxSession tmux(10, 2);
  tmux.Type("cd " + dir.path().string());
  tmux.Type("ZORVELIN_AUDIO=none " + BuiltProgram("zorvelin").string() +
            " s.txt; echo st=$?");
  std::string history;
  for (int i = 0; i < 100; ++i) {
    history = History(tmux);
    if (history.find("st=0") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(history.find("\nparsing...Done playing.\nst=0"), std::string::npos)
      << history;
  // The smallest screens the console is driven on: 72 cells above the
  // view port's last row and the key line, where the usage screen's longest
  // line stands whole once its line end has scrolled the rows above.
  for (const auto& [columns, rows, driven] :
       {std::tuple{72, 3, true}, std::tuple{71, 3, false},
        std::tuple{36, 4, true}, std::tuple{35, 4, false}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    TmuxSession small(columns, rows);
    small.Type("cd " + dir.path().string() + "; clear");
    small.Type("ZORVELIN_AUDIO=none " + BuiltProgram("zorvelin").string() +
               " s.txt");
    // A driven screen is cleared before "Done playing.", so the row of
    // dots is gone from the history; plain lines keep it.
    std::string seen;
    for (int i = 0; i < 100; ++i) {
      seen = History(small);
      if (seen.find("Done playing.") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(seen.find("Done playing."), std::string::npos) << seen;
    EXPECT_EQ(seen.find("parsing...") == std::string::npos, driven) << seen;
  }
}

}  // namespace
}  // namespace zorvelin::testing
