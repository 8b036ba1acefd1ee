// The program from the command line and in a real terminal: the usage
// screen, the missing file, the NO87 echo, the screen left behind, the
// error report's key prompt and the signals that end a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "run_program.h"
#include "terminal_support.h"
#include "tmux_session.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DriverCommandLine, UsageScreenForEmptyBlankAndQuestionMarks) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"no argument", {}},
      {"blanks", {"   "}},
      {"empty argument", {""}},
      {"question mark", {"?"}},
      {"slash question mark", {"/?"}},
      {"leading blanks", {"  /?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunProgram({.arguments = c.arguments});
    EXPECT_EQ(result.out, UsageBytes());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
}

TEST(DriverCommandLine, SlashQuestionMarkWithTrailingBlankIsAFileName) {
  RunResult result = RunProgram({.arguments = {"/? "}});
  EXPECT_NE(result.out, UsageBytes());
  // The wildcard in the last component makes it a bad file name.
  EXPECT_NE(result.out.find("Bad file name in line"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);
}

TEST(DriverCommandLine, MissingFileGivesMessageAndUsage) {
  TempDir dir;
  RunResult result =
      RunProgram({.arguments = {"nosuch.txt"}, .directory = dir.path()});
  EXPECT_EQ(result.out, "Error: File not found.\r\n" + UsageBytes());
  EXPECT_EQ(result.status, 1);
}

TEST(DriverCommandLine, No87ValueIsEchoedFirst) {
  struct Case {
    std::string entry;
    std::string echoed;
  };
  const Case cases[] = {
      {"NO87=  x", "x\r\n"},
      {"NO87=", ""},
      {"NO87=   ", ""},
      {"NO87=software please", "software please\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    RunResult result = RunProgram({.environment = {c.entry}});
    EXPECT_EQ(result.out, c.echoed + UsageBytes());
    EXPECT_EQ(result.status, 0);
  }
}

TEST(DriverCommandLine, ClosedStandardOutputIsNoCrash) {
  TempDir dir;
  dir.Write("song.txt", "a\t37\r\nb\t64\r\n");
  RunResult result = RunProgram({.arguments = {"song.txt"},
                                 .directory = dir.path(),
                                 .close_stdout = true});
  EXPECT_EQ(result.status, 0);
}

// Every error the driver's handler passes on is reported with the address
// of the handler's own raise, whichever operation failed first.
TEST(DriverCommandLine, ReportsNameTheHandlersRaiseWhateverFailed) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  dir.Write("zero.txt", "n\t37\r\nl\t0\r\n");
  struct Case {
    std::string argument;
    std::string message;
  };
  const Case cases[] = {
      {"kybd:", "Illegal function call"},
      {"zero.txt", "Illegal function call"},
      {"nosuch\\song.txt", "Path not found"},
      {"folder", "Path/File access error"},
      {"scrn:", "Bad file mode"},
      {"pipe:", "Device unavailable"},
      {"a+b.txt", "Bad file name"},
  };
  std::string address;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult result =
        RunProgram({.arguments = {c.argument}, .directory = dir.path()});
    EXPECT_EQ(result.status, 1);
    std::string prefix = "\r\n" + c.message +
                         " in line No line number in module ZORVELIN at "
                         "address ";
    std::size_t at = result.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.out;
    std::string line = result.out.substr(at + prefix.size());
    ASSERT_GE(line.size(), 11u);
    EXPECT_EQ(line.substr(9), "\r\n");
    if (address.empty()) {
      address = line.substr(0, 9);
    }
    EXPECT_EQ(line.substr(0, 9), address);
  }
}

// The example report of the README, byte for byte: a note above 84 is
// refused while the tune is built, and the handler passes the error on.
TEST(DriverCommandLine, ReadmeExampleReportForANoteAbove84) {
  TempDir dir;
  dir.Write("high.txt", "note\t85\r\nlength\t4\r\n");
  RunResult result =
      RunProgram({.arguments = {"high.txt"}, .directory = dir.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "parsing...\r\n"
            "Illegal function call in line No line number in module "
            "ZORVELIN at address 0001:0097\r\n");
  EXPECT_EQ(WithoutHints(result.err), "");
}

// --- In a real terminal -----------------------------------------------------

std::string Program() { return BuiltProgram("zorvelin").string(); }

int RowOf(const PaneState& state, const std::string& text) {
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i] == text) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

class DriverTerminal : public ::testing::TestWithParam<int> {};

TEST_P(DriverTerminal, UsageBelowThePromptAndPromptBackBelowIt) {
  int columns = GetParam();
  TmuxSession tmux(columns, 25);
  // Run it by a short name so that the command fits on row 1 at any width,
  // wherever the build tree lies.
  tmux.Type("cd " + BuiltProgram("zorvelin").parent_path().string() +
            " && clear");
  tmux.WaitFor([](const PaneState& s) { return s.cursor_row == 1; },
               seconds(5));
  tmux.Type("./zorvelin ?");
  PaneState state = tmux.WaitFor(
      [](const PaneState& s) { return TmuxSession::CountPrompts(s) >= 2; },
      seconds(10));
  ASSERT_GE(state.rows.size(), 11u);
  // Row 1 holds the command; the eight usage lines follow it (the long
  // lines wrap on a narrow terminal), then the shell's prompt.
  EXPECT_EQ(state.rows[0].rfind("$ ", 0), 0u);
  EXPECT_EQ(state.rows[1], "");
  EXPECT_EQ(state.rows[2], "Syntax: zorvelin filename");
  int credit = 0;
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i].rfind("Written by:", 0) == 0) {
      credit = static_cast<int>(i) + 1;
    }
  }
  ASSERT_GT(credit, 0);
  EXPECT_TRUE(TerminalIsWhole(state, 25));
  EXPECT_EQ(state.cursor_column, 3);  // after the new "$ "
  EXPECT_EQ(state.rows[state.cursor_row - 1], "$");
  EXPECT_GT(state.cursor_row, credit);
}

TEST_P(DriverTerminal, StartOnBottomRowScrollsOnceAndSparesTheKeyLine) {
  int columns = GetParam();
  TmuxSession tmux(columns, 25);
  // Push the prompt to the bottom row, then run from there.
  tmux.Type(
      "clear; i=0; while [ $i -lt 30 ]; do echo line$i; i=$((i+1)); done");
  tmux.WaitFor([](const PaneState& s) { return s.cursor_row == 25; },
               seconds(5));
  tmux.Type(Program() + " kybd: ; echo status=$?");
  PaneState state = tmux.WaitFor(
      [](const PaneState& s) {
        return RowOf(s, "Hit any key to return to system") > 0;
      },
      seconds(10));
  int prompt_row = RowOf(state, "Hit any key to return to system");
  ASSERT_GT(prompt_row, 0);
  // While the program runs nothing stands on the key line but what the
  // terminal itself scrolled there: the program never writes row 25.
  EXPECT_LT(prompt_row, 25);
  EXPECT_EQ(state.rows.size() >= 25 ? state.rows[24] : "", "");
  // "parsing." stood on row 24 after the one scroll; the report followed.
  bool parsing_seen = false;
  for (const std::string& row : state.rows) {
    parsing_seen |= row == "parsing.";
  }
  EXPECT_TRUE(parsing_seen);
  tmux.Keys("x");
  EXPECT_TRUE(tmux.WaitForText("status=1", seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Widths, DriverTerminal, ::testing::Values(80, 40));

// A song that plays for a while before its bad value stops it: 40 notes,
// then a length of 0.
std::string SlowFailingSong() {
  std::string song;
  for (int i = 0; i < 40; ++i) {
    song += "n\t37\r\nl\t32\r\n";
  }
  song += "n\t37\r\nl\t0\r\n";
  return song;
}

TEST(DriverTerminalPrompt, KeysTypedBeforeThePromptAreDiscarded) {
  TempDir dir;
  dir.Write("bad.txt", SlowFailingSong());
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  tmux.Type("$z bad.txt; echo status=$?");
  ASSERT_TRUE(tmux.WaitForText("parsing.", seconds(10)));
  tmux.Keys("a b c");  // typed while the tune plays
  ASSERT_TRUE(tmux.WaitForText("Hit any key to return to system", seconds(20)));
  PaneState state = tmux.State();
  EXPECT_FALSE(state.cursor_visible);
  EXPECT_TRUE(
      tmux.WaitForText("Illegal function call in line No line number "
                       "in module ZORVELIN at address",
                       seconds(1)));
  std::this_thread::sleep_for(milliseconds(500));
  state = tmux.State();
  for (const std::string& row : state.rows) {
    EXPECT_NE(row.rfind("status=", 0), 0u)
        << "the prompt was answered by a key typed before it";
  }
  // Keys typed while the program ran were not echoed onto its screen.
  for (const std::string& row : state.rows) {
    EXPECT_EQ(row.find("abc"), std::string::npos) << row;
  }
  tmux.Keys("z");
  EXPECT_TRUE(tmux.WaitForText("status=1", seconds(10)));
  state = tmux.State();
  EXPECT_TRUE(TerminalIsWhole(state, 25));
}

TEST(DriverTerminalPrompt, NoPromptWhenOutputIsRedirected) {
  TempDir dir;
  TmuxSession tmux(80, 25);
  Prepare(tmux, dir);
  std::string command = "$z kybd: > report.txt; echo status=$?";
  tmux.Type(command);
  PaneState state = tmux.WaitFor(
      [](const PaneState& s) { return RowOf(s, "status=1") > 0; }, seconds(10));
  int status_row = RowOf(state, "status=1");
  ASSERT_GT(status_row, 1);
  // Nothing came between the command (wrapped on as many rows as it needs)
  // and the shell's next line.
  // Rows lose their trailing blanks, so blanks are left out of the check.
  auto without_blanks = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  std::string above;
  for (int row = 0; row < status_row - 1; ++row) {
    above += state.rows[row];
  }
  EXPECT_EQ(without_blanks(above), without_blanks("$ " + command));
  const std::string bytes = ReadFile(dir.path() / "report.txt");
  EXPECT_EQ(bytes.rfind("parsing.\r\nIllegal function call in line", 0), 0u)
      << bytes;
  EXPECT_EQ(bytes.find("Hit any key"), std::string::npos);
}

// The report is 84 characters: at 80 columns the terminal wraps its tail
// "0097" onto a row of its own, which the shell must not overwrite.
TEST(DriverTerminalPrompt, SignalsDuringThePromptGiveTheTerminalBack) {
  struct Case {
    const char* name;
    int signal_number;
  };
  const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TmuxSession tmux(80, 25);
    Prepare(tmux, dir);
    // The inner shell writes its number and becomes the program, which so
    // keeps the terminal's foreground.
    tmux.Type(std::string("sh -c 'echo $$ > pid; exec $z kybd:'; ") +
              "echo status=$?; " + kSameModes);
    ASSERT_TRUE(
        tmux.WaitForText("Hit any key to return to system", seconds(10)));
    const pid_t pid = std::stoi(ReadFile(dir.path() / "pid"));
    ASSERT_TRUE(
        SendSignal(tmux, c.signal_number == SIGINT, c.signal_number, pid));
    std::string expected = "status=" + std::to_string(128 + c.signal_number);
    EXPECT_TRUE(ShellReported(tmux, expected));
    PaneState state = tmux.State();
    EXPECT_TRUE(TerminalIsWhole(state, 25));
    const int report = RowStartingWith(state, "Illegal function call in line");
    ASSERT_GT(report, 0);
    ASSERT_LT(report + 4, static_cast<int>(state.rows.size()));
    EXPECT_EQ(state.rows[report - 1].size(), 80u);
    EXPECT_EQ(state.rows[report], "0097");
    EXPECT_EQ(state.rows[report + 1], "");
    EXPECT_EQ(state.rows[report + 2], "Hit any key to return to system");
    EXPECT_EQ(state.rows[report + 3], expected);
  }
}

// The key answers the prompt (Ctrl-Z too: a key here, not a stop); the
// shell goes on below the wrapped report and the prompt line.
TEST(DriverTerminalPrompt, AKeyAtThePromptLeavesTheReportWhole) {
  for (const char* key : {"x", "C-z"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    TmuxSession tmux(80, 25);
    Prepare(tmux, dir);
    tmux.Type("$z kybd:; echo status=$?");
    ASSERT_TRUE(
        tmux.WaitForText("Hit any key to return to system", seconds(10)));
    tmux.Keys(key);
    ASSERT_TRUE(tmux.WaitForText("status=1", seconds(10)));
    PaneState state = tmux.State();
    const int prompt = RowOf(state, "Hit any key to return to system");
    ASSERT_GT(prompt, 3);
    EXPECT_EQ(state.rows[prompt - 3], "0097");
    EXPECT_EQ(state.rows[prompt], "status=1");
  }
}

}  // namespace
}  // namespace zorvelin::testing
