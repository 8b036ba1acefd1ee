// A real terminal for end-to-end tests: a private tmux server with one pane
// of a chosen size running a plain shell, driven with send-keys and read back
// with capture-pane and tmux's own view of the cursor and scroll region.
// The sanitizers of the programs run in it write their reports to files that
// the session reads when it ends.
#ifndef ZORVELIN_TESTS_E2E_TMUX_SESSION_H_
#define ZORVELIN_TESTS_E2E_TMUX_SESSION_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zorvelin::testing {

struct PaneState {
  std::vector<std::string> rows;  // trailing blanks removed
  int cursor_row = 0;             // 1-based
  int cursor_column = 0;          // 1-based
  bool cursor_visible = false;
  int scroll_top = 0;  // 1-based rows of the scroll region
  int scroll_bottom = 0;
};

class TmuxSession {
 public:
  // Starts a shell whose prompt is "$ " in a `columns` x `rows` pane.
  TmuxSession(int columns, int rows);
  // A sanitizer report of any program run in the session fails the test.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types `line` and Enter at the shell.
  void Type(const std::string& line);
  // Sends tmux key names (e.g. "x", "C-c", "Enter").
  void Keys(const std::string& keys);
  PaneState State();
  // Polls the pane until `done` holds or `timeout` passes; returns the last
  // state seen either way (check `done` again in the test).
  PaneState WaitFor(const std::function<bool(const PaneState&)>& done,
                    std::chrono::milliseconds timeout);
  // Waits for a text to appear anywhere in the pane.
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout);
  // The number of shell prompts "$ " that start a row.
  static int CountPrompts(const PaneState& state);
  // Runs a tmux command against this session's server; returns its output.
  std::string Run(const std::string& tmux_arguments);

 private:
  std::string socket_;
  // Where the sanitizers write their reports ("report.PID").
  TempDir reports_;
};

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command);

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_TMUX_SESSION_H_
