/*
 * Drives a shell inside a tmux server of its own and reads back what the terminal shows. Run
 * builds each tmux command line on the session's socket name and passes it to Capture, which
 * blocks until the command ends. State turns tmux's replies into a PaneState, and WaitFor polls
 * State until a condition holds. The destructor ends the server, then checks the sanitizer report
 * files.
 */
#include "tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

// Makes one shell word of the text. A single quote closes the quoting, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

// The command's exit status is dropped; only a failing popen throws.
std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot run " + command);
  }
  std::array<char, 4096> buffer;
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), count);
  }
  ::pclose(pipe);
  return output;
}

TmuxSession::TmuxSession(int columns, int rows) {
  static int counter = 0;
  // The process id separates test processes and the counter separates sessions within one, so no
  // two share a server.
  socket_ = "zorvelin-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++);
  // The pane's output is the terminal's, so the sanitizers' reports,
  // which would scroll away or be cleared there, go to files; the settings
  // of this process come with them.
  std::string shell =
      "env -i PATH=/usr/bin:/bin TERM=screen HOME=/tmp PS1='$ ' "
      "ZORVELIN_AUDIO=none";
  const std::string log_path = (reports_.path() / "report").string();
  for (const char* name : kSanitizerOptionNames) {
    const char* value = std::getenv(name);
    // log_path goes after the inherited options, which stay in force.
    shell += std::string(" ") + name + "='" + (value ? value : "") +
             ":log_path=" + log_path + "'";
  }
  shell += " sh";
  // The command contains single quotes itself, so Quote is needed to hand it to tmux as one
  // argument.
  Run("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
      std::to_string(rows) + " " + Quote(shell));
  Run("set-option -g status off");
  Run("resize-window -x " + std::to_string(columns) + " -y " +
      std::to_string(rows));
  // Input typed by a test should find the shell ready. A timeout here raises no error.
  WaitFor([](const PaneState& s) { return CountPrompts(s) >= 1; },
          std::chrono::seconds(5));
}

TmuxSession::~TmuxSession() {
  // reports_ is a member, so its directory outlives this body and can still be read.
  Run("kill-server");
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(reports_.path(), ignored)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string report(std::istreambuf_iterator<char>(in), {});
    ExpectNoSanitizerReport(report, "a program in the terminal (" +
                                        entry.path().filename().string() + ")");
  }
}

// With stderr merged in, a tmux error comes back as ordinary text.
std::string TmuxSession::Run(const std::string& tmux_arguments) {
  return Capture("tmux -L " + socket_ + " " + tmux_arguments + " 2>&1");
}

// With -l, a line reading Enter is typed as five letters, so the key itself needs a second
// command.
void TmuxSession::Type(const std::string& line) {
  Run("send-keys -l " + Quote(line));
  Run("send-keys Enter");
}

void TmuxSession::Keys(const std::string& keys) { Run("send-keys " + keys); }

PaneState TmuxSession::State() {
  PaneState state;
  std::istringstream rows(Run("capture-pane -p"));
  std::string row;
  while (std::getline(rows, row)) {
    while (!row.empty() && row.back() == ' ') {
      row.pop_back();
    }
    state.rows.push_back(row);
  }
  std::istringstream facts(
      Run("display-message -p '#{cursor_y} #{cursor_x} #{cursor_flag} "
          "#{scroll_region_upper} #{scroll_region_lower}'"));
  int flag = 0;
  facts >> state.cursor_row >> state.cursor_column >> flag >>
      state.scroll_top >> state.scroll_bottom;
  // tmux counts from zero: a cursor at 0 0 becomes row 1, column 1.
  state.cursor_row += 1;
  state.cursor_column += 1;
  state.scroll_top += 1;
  state.scroll_bottom += 1;
  state.cursor_visible = flag != 0;
  return state;
}

PaneState TmuxSession::WaitFor(
    const std::function<bool(const PaneState&)>& done,
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  PaneState state = State();
  // The condition is tested before the clock, so even a zero timeout examines one state.
  while (!done(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = State();
  }
  return state;
}

bool TmuxSession::WaitForText(const std::string& text,
                              std::chrono::milliseconds timeout) {
  auto shown = [&](const PaneState& s) {
    for (const std::string& row : s.rows) {
      if (row.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // WaitFor also returns on timeout, so the last state is tested again. Text wrapped over two rows
  // is not found.
  return shown(WaitFor(shown, timeout));
}

int TmuxSession::CountPrompts(const PaneState& state) {
  int prompts = 0;
  for (const std::string& row : state.rows) {
    // State strips trailing blanks, so an idle prompt is just "$" here.
    if (row.rfind("$", 0) == 0) {
      ++prompts;
    }
  }
  return prompts;
}

}  // namespace zorvelin::testing
