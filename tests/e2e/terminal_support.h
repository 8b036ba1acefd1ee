// What the tests of the program in a real terminal share: a shell in the
// run's folder that knows the built program as $z and has saved the
// terminal's modes, a signal sent to the run and the shell's report after
// it, and what a terminal handed back whole looks like.
#ifndef ZORVELIN_TESTS_E2E_TERMINAL_SUPPORT_H_
#define ZORVELIN_TESTS_E2E_TERMINAL_SUPPORT_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "run_program.h"
#include "support/temp_dir.h"
#include "tmux_session.h"

namespace zorvelin::testing {

// Echoes "modes=same" when the terminal's modes are those saved in "before";
// the quotes keep the typed command itself from showing "modes=same".
constexpr char kSameModes[] = "stty -g | cmp -s - before && echo modes=sa''me";

// The session's shell knows the program as $z (exported, so that an inner
// shell knows it too), so that commands fit on one row, and has saved the
// terminal's modes in "before"; the pane is cleared and the cursor is on
// row 1.
// The clear is typed only once the shell has answered the first command:
// the pane before that command ran looks just as a cleared one does (one
// prompt, the cursor on row 1), so waiting for that look alone could end at
// once, and the test's keys would then reach the shell before the clear.
inline void Prepare(TmuxSession& tmux, const TempDir& dir) {
  tmux.Type("cd " + dir.path().string() +
            " && z=" + BuiltProgram("zorvelin").string() +
            " && export z && stty -g > before && echo pre''pared");
  ASSERT_TRUE(tmux.WaitForText("prepared", std::chrono::seconds(10)))
      << "the shell did not take the first command";
  tmux.Type("clear");
  const PaneState cleared = tmux.WaitFor(
      [](const PaneState& s) {
        return s.cursor_row == 1 && TmuxSession::CountPrompts(s) == 1 &&
               !s.rows.empty() &&
               s.rows[0].find("prepared") == std::string::npos;
      },
      std::chrono::seconds(10));
  ASSERT_EQ(cleared.cursor_row, 1) << "the shell did not clear the pane";
}

// Sends `signal_number` to the run in the pane: typed as Ctrl-C when
// `from_keyboard`, else with kill(2) to `pid`.
inline ::testing::AssertionResult SendSignal(TmuxSession& tmux,
                                             bool from_keyboard,
                                             int signal_number, pid_t pid) {
  if (from_keyboard) {
    tmux.Keys("C-c");
    return ::testing::AssertionSuccess();
  }
  if (::kill(pid, signal_number) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "kill " << pid << ": " << std::strerror(errno);
}

// Waits for what a command ending in "; echo status=$?; " kSameModes shows
// after the run: `status`, then modes=same.
inline ::testing::AssertionResult ShellReported(TmuxSession& tmux,
                                                const std::string& status) {
  const bool status_shown = tmux.WaitForText(status, std::chrono::seconds(10));
  const bool modes_same =
      tmux.WaitForText("modes=same", std::chrono::seconds(5));
  if (status_shown && modes_same) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!status_shown) {
    failure << "no " << status << "; ";
  }
  if (!modes_same) {
    failure << "the terminal's modes are not those of before";
  }
  return failure;
}

// The 1-based row that starts with `text`, or 0.
inline int RowStartingWith(const PaneState& state, const std::string& text) {
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    if (state.rows[i].rfind(text, 0) == 0) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// The terminal as the program must hand it back: the cursor shown and the
// scroll region the whole of its `rows`.
inline ::testing::AssertionResult TerminalIsWhole(const PaneState& state,
                                                  int rows) {
  if (state.cursor_visible && state.scroll_top == 1 &&
      state.scroll_bottom == rows) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "cursor " << (state.cursor_visible ? "shown" : "hidden")
         << ", scroll region rows " << state.scroll_top << " to "
         << state.scroll_bottom << " of " << rows;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_TERMINAL_SUPPORT_H_
