// zorvelin SONGFILE: the real terminal, files and sound plugged into one run
// of the program. The signals that end or stop it are taken on the signal
// thread (run_signals.h), so that the sound stops and the terminal is given
// back first; the help is zorvelin_help.h's, standard output stdout_sink.h's
// and the choice of the screen's terminal screen_terminal.h's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "driver/audio_output.h"
#include "driver/command_options.h"
#include "driver/diagnostics_stream.h"
#include "driver/divide_error.h"
#include "driver/process_exit.h"
#include "driver/resource_failure.h"
#include "driver/run_signals.h"
#include "driver/screen_terminal.h"
#include "driver/signal_thread.h"
#include "driver/standard_descriptors.h"
#include "driver/stdout_sink.h"
#include "driver/terminal_modes.h"
#include "driver/zorvelin_help.h"
#include "hints/hint_output.h"
#include "hints/hints.h"
#include "platform/files/noting_file_system.h"
#include "platform/files/posix_file_system.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/null_screen.h"
#include "platform/terminal/output_guard.h"
#include "platform/terminal/terminal_screen.h"
#include "program/command_tail.h"
#include "program/program.h"

namespace {

std::optional<std::string> EnvironmentEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// The song's name for a render's title: its name as the program takes it,
// without its folder ("frere.txt" for examples/frere.txt).
std::string SongName(const std::vector<std::string>& arguments) {
  const std::string name = zorvelin::SongArgument(arguments);
  const auto folder_end = name.find_last_of("/\\");
  return folder_end == std::string::npos ? name : name.substr(folder_end + 1);
}

}  // namespace

// A resource that cannot be had before the run begins (a small address
// space) ends it with one line and status 1, never an abort.
int main(int argc, char** argv) try {
  zorvelin::OpenMissingStandardDescriptors();
  // The options are answered before anything is opened.
  switch (zorvelin::ReadCommandOption({argv + 1, argv + argc}, true)) {
    case zorvelin::CommandOption::kHelp:
      return zorvelin::PrintAnswer(zorvelin::kZorvelinHelp, stdout, stderr,
                                   "zorvelin");
    case zorvelin::CommandOption::kVersion:
      return zorvelin::PrintAnswer(zorvelin::VersionText("zorvelin"), stdout,
                                   stderr, "zorvelin");
    case zorvelin::CommandOption::kListDevices:
      return zorvelin::ListDevices(stdout, stderr);
    case zorvelin::CommandOption::kNone:
      break;
  }
  std::optional<zorvelin::SoundSettings> settings =
      zorvelin::ReadSoundSettings(stderr);
  if (!settings) {
    return zorvelin::kExitFailure;
  }
  zorvelin::SignalThread signals;
  // A closed standard output must not end the tune.
  ::signal(SIGPIPE, SIG_IGN);

  zorvelin::OutputGuard guard;
  // A program whose output is redirected never touches the terminal.
  const int tty = zorvelin::OpenScreenTerminal();
  // Only read here; put back at the end only if something (the console
  // device in raw mode) has changed them.
  zorvelin::TerminalModes modes;
  modes.Save(STDIN_FILENO, tty);
  zorvelin::InstallDivideErrorHandler(modes);
  std::unique_ptr<zorvelin::TerminalScreen> terminal;
  if (tty >= 0) {
    // Links are slow (SSH over a long path answers in up to a second), and
    // the answer reaches the program a little after that.
    terminal = zorvelin::TerminalScreen::Open(tty, guard,
                                              std::chrono::milliseconds(1500),
                                              zorvelin::Program::kWidestLine);
  }
  zorvelin::NullScreen no_screen;
  zorvelin::StdoutSink out(guard);
  zorvelin::Keyboard keyboard(
      STDIN_FILENO, terminal && zorvelin::SameTerminal(tty, STDIN_FILENO)
                        ? terminal.get()
                        : nullptr);
  zorvelin::PosixFileSystem host_files;
  zorvelin::NotingFileSystem files(host_files);
  zorvelin::DiagnosticsStream diagnostics(
      guard, terminal && zorvelin::SameTerminal(tty, STDERR_FILENO)
                 ? terminal.get()
                 : nullptr);
  zorvelin::AudioOutput audio(
      std::move(settings->choice), std::move(settings->speaker), &files,
      diagnostics.stream(), SongName({argv + 1, argv + argc}),
      zorvelin::kModuleBackends);
  std::optional<zorvelin::Hints> hints;
  if (zorvelin::HintsWanted(std::getenv("ZORVELIN_HINTS"))) {
    hints.emplace();
  }

  zorvelin::ProgramPorts ports;
  ports.arguments.assign(argv + 1, argv + argc);
  ports.no87 = EnvironmentEntry("NO87");
  ports.screen =
      terminal ? static_cast<zorvelin::Screen*>(terminal.get()) : &no_screen;
  ports.out = &out;
  // A terminal that cannot be addressed is written to as redirected output.
  ports.stdout_is_console = terminal != nullptr;
  ports.stdin_is_console = isatty(STDIN_FILENO) != 0;
  ports.wait_for_key = [&keyboard] { keyboard.WaitForKey(); };
  ports.files = &files;
  ports.sound = &audio;
  ports.observer = hints ? &*hints : nullptr;
  zorvelin::Program program(std::move(ports));

  zorvelin::RunSignals on_signal(program, guard, terminal.get(), tty, audio,
                                 modes);
  signals.Start(on_signal);

  int status = zorvelin::kExitFailure;
  try {
    status = program.Run();
  } catch (const std::exception& failure) {
    // The same in the middle of the run: the terminal is given back first.
    zorvelin::LeaveTheExitToTheSignal(guard, signals);
    {
      auto lock = guard.Lock();
      if (terminal) {
        terminal->HandBackLocked();
      }
    }
    zorvelin::SayResourceFailure(diagnostics.stream(), "zorvelin", failure);
  }
  zorvelin::LeaveTheExitToTheSignal(guard, signals);
  {
    // A signal from now on exits with its own status but writes nothing.
    auto lock = guard.Lock();
    if (terminal) {
      terminal->ReleaseLocked();
    }
    guard.Shut();
  }
  std::fflush(diagnostics.stream());
  // A render is put in place, or its failure written, once the terminal is
  // given back.
  if (!audio.Finish()) {
    status = zorvelin::kExitFailure;
  }
  zorvelin::LeaveTheExitToTheSignal(guard, signals);
  // A line written on the screen (no device, or a device lost) that the
  // screen's clear has wiped is written again below the last output.
  if (const std::string again = diagnostics.TakeErasedText(); !again.empty()) {
    zorvelin::WriteAll(STDERR_FILENO, again);
  }
  modes.Restore();
  // The hints come last, once the terminal is the user's again.
  if (hints) {
    zorvelin::WriteHints(*hints, {argv + 1, argv + argc}, host_files);
  }
  // An ending signal under way ends the process with its own status first.
  signals.Stop();
  zorvelin::ExitProcess(status);
} catch (const std::exception& failure) {
  zorvelin::SayResourceFailure(stderr, "zorvelin", failure);
  zorvelin::ExitProcess(zorvelin::kExitFailure);
}
