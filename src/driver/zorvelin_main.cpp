// zorvelin SONGFILE: the real terminal, files and sound plugged into one run
// of the program, with the signals that end it handled on a thread of their
// own so that the sound stops and the terminal is given back first.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "driver/ending_signals.h"
#include "driver/hint_output.h"
#include "driver/program.h"
#include "driver/real_sound.h"
#include "driver/standard_descriptors.h"
#include "platform/files/posix_file_system.h"
#include "platform/terminal/terminal.h"

namespace {

using zorvelin::ByteSink;

// Standard output, through the gate: once a signal has begun the ending,
// nothing more reaches it.
class StdoutSink : public ByteSink {
 public:
  explicit StdoutSink(zorvelin::OutputGate& gate) : gate_(gate) {}
  // Write failures on standard output (a closed pipe, a full disk) are
  // ignored: the tune still plays.
  void Write(std::string_view bytes) override {
    auto lock = gate_.Lock();
    if (!gate_.shut()) {
      zorvelin::WriteAll(STDOUT_FILENO, bytes);
    }
  }

 private:
  zorvelin::OutputGate& gate_;
};

// The terminal modes as the program found them, put back on every road out.
// A terminal whose modes are as found is not touched: a background job must
// not change (nor be stopped by) a terminal it never took.
struct SavedMode {
  int fd = -1;
  termios mode{};
  bool valid = false;
  void Save(int which) {
    fd = which;
    valid = which >= 0 && tcgetattr(which, &mode) == 0;
  }
  void Restore() const {
    termios now{};
    if (valid && (tcgetattr(fd, &now) != 0 ||
                  std::memcmp(&now, &mode, sizeof now) != 0)) {
      tcsetattr(fd, TCSANOW, &mode);
    }
  }
};

SavedMode g_stdin_mode;
SavedMode g_tty_mode;
// What the file-size signal's handler reaches: that signal goes to the
// thread that wrote, which is shut out of the output at once, and is sent on
// to the thread that takes the signals.
struct SignalRoad {
  pthread_t thread;
  zorvelin::OutputGate* gate = nullptr;
} g_road;

// Safe from a signal handler: tcgetattr and tcsetattr are async-signal-safe.
void RestoreFoundModes() {
  g_stdin_mode.Restore();
  g_tty_mode.Restore();
}

constexpr char kDivisionReport[] =
    "\r\nDivision by zero in line No line number in module ZORVELIN at "
    "address 00FF:0000\r\n";

// A processor divide error cannot be resumed, so it ends the run at once
// with its report.
void OnDivideError(int) {
  ssize_t ignored =
      ::write(STDOUT_FILENO, kDivisionReport, sizeof kDivisionReport - 1);
  (void)ignored;
  RestoreFoundModes();
  _exit(zorvelin::kExitFailure);
}

void ForwardToSignalThread(int signal_number) {
  g_road.gate->ShutForSignal();
  pthread_kill(g_road.thread, signal_number);
}

// Once a signal has begun the ending, the signal thread gives the terminal
// back, throws the render away and exits with the signal's status; the main
// thread, done meanwhile, must not exit with its own.
void LeaveTheExitToTheSignal(const zorvelin::OutputGate& gate) {
  if (gate.signalled()) {
    for (;;) {
      ::pause();
    }
  }
}

std::optional<std::string> EnvironmentEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

bool IsStop(int signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGTTIN ||
         signal_number == SIGTTOU;
}

// The screen's terminal, opened for reading too (standard output may be
// open for writing only, and the cursor report is read back), or -1.
int OpenScreenTerminal() {
  if (!isatty(STDOUT_FILENO)) {
    return -1;
  }
  const char* name = ttyname(STDOUT_FILENO);
  int fd = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  return fd >= 0 ? fd : STDOUT_FILENO;
}

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 &&
         fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Standard error as a stream through the gate, so that nothing reaches it
// once a signal has begun the ending; while the terminal is the screen its
// lines are written outside the console without being overwritten by it.
struct DiagnosticsTarget {
  zorvelin::OutputGate* gate;
  zorvelin::TerminalScreen* screen;  // null: standard error is elsewhere
};

std::FILE* DiagnosticsOn(DiagnosticsTarget* target) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* bytes,
                       size_t size) -> ssize_t {
    auto* to = static_cast<DiagnosticsTarget*>(cookie);
    const std::string_view text(bytes, size);
    if (to->screen != nullptr) {
      to->screen->WriteOutside(STDERR_FILENO, text);
    } else {
      auto lock = to->gate->Lock();
      if (!to->gate->shut()) {
        zorvelin::WriteAll(STDERR_FILENO, text);
      }
    }
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(target, "w", functions);
  if (stream == nullptr) {
    return stderr;
  }
  setvbuf(stream, nullptr, _IOLBF, 0);
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  zorvelin::OpenMissingStandardDescriptors();
  // The signals that end or stop the program are blocked in every thread
  // (threads made later inherit the mask) and taken by one waiting thread.
  sigset_t handled = zorvelin::EndingSignals();
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    sigaddset(&handled, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction divide {};
  divide.sa_handler = OnDivideError;
  sigaction(SIGFPE, &divide, nullptr);

  zorvelin::OutputGate gate;
  // A program whose output is redirected never touches the terminal.
  int tty = OpenScreenTerminal();
  // Only read here; put back at the end only if something (the console
  // device in raw mode) has changed it.
  g_stdin_mode.Save(isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  g_tty_mode.Save(tty);
  std::unique_ptr<zorvelin::TerminalScreen> terminal;
  if (tty >= 0) {
    terminal = zorvelin::TerminalScreen::Open(tty, gate,
                                              std::chrono::milliseconds(100));
  }
  zorvelin::NullScreen no_screen;
  StdoutSink out(gate);
  zorvelin::Keyboard keyboard(STDIN_FILENO);
  zorvelin::PosixFileSystem host_files;
  zorvelin::NotingFileSystem files(host_files);
  DiagnosticsTarget diagnostics_target{
      &gate,
      terminal && SameTerminal(tty, STDERR_FILENO) ? terminal.get() : nullptr};
  std::FILE* diagnostics = DiagnosticsOn(&diagnostics_target);

  zorvelin::ProgramServices services;
  services.arguments.assign(argv + 1, argv + argc);
  services.no87 = EnvironmentEntry("NO87");
  services.screen =
      terminal ? static_cast<zorvelin::Screen*>(terminal.get()) : &no_screen;
  services.out = &out;
  // A terminal that cannot be addressed is written to as redirected output.
  services.stdout_is_console = terminal != nullptr;
  services.stdin_is_console = isatty(STDIN_FILENO) != 0;
  services.wait_for_key = [&keyboard] { keyboard.WaitForKey(); };
  services.files = &files;
  std::optional<std::string> audio = EnvironmentEntry("ZORVELIN_AUDIO");
  zorvelin::RealSound sound(audio ? audio->c_str() : nullptr, &files,
                            diagnostics);
  services.open_sound = [&sound] { return sound.Open(); };

  std::optional<zorvelin::Hints> hints;
  if (zorvelin::HintsWanted(std::getenv("ZORVELIN_HINTS"))) {
    services.hints = &hints.emplace();
  }

  // Never destroyed: the signal thread may reach it until the process ends.
  auto* program = new zorvelin::Program(std::move(services));

  std::thread signal_waiter([&] {
    // Held from a stop to the continue, and from the ending's start to the
    // exit: the main thread writes nothing meanwhile.
    std::unique_lock<std::mutex> held;
    bool stopped = false;
    termios running_mode{};
    bool running_mode_valid = false;
    for (;;) {
      int signal_number = 0;
      if (sigwait(&handled, &signal_number) != 0) {
        continue;
      }
      if (signal_number == SIGCONT) {
        // A continue after a stop of someone else's finds nothing given
        // back and takes nothing again.
        if (!stopped) {
          continue;
        }
        stopped = false;
        if (terminal && tcgetpgrp(tty) == getpgrp()) {
          terminal->ResumeLocked();
          if (running_mode_valid) {
            tcsetattr(tty, TCSANOW, &running_mode);
          }
        }
        held.unlock();
        program->ResumeSound();
        continue;
      }
      if (IsStop(signal_number)) {
        if (!stopped) {
          // The sound first: the main thread may wait for the gate with
          // the sound's lock held.
          program->PauseSound();
          held = gate.Lock();
          running_mode_valid = tty >= 0 && tcgetattr(tty, &running_mode) == 0;
          if (terminal) {
            terminal->SuspendLocked();
          }
          RestoreFoundModes();
          stopped = true;
        }
        ::kill(getpid(), SIGSTOP);
        continue;
      }
      // The ending: from here on nothing more is written, the sound stops
      // at once and the terminal is given back. The gate is shut before the
      // sound stops, so that the main thread, woken by the stop, prints
      // nothing; it is let go meanwhile, as the main thread may wait for it
      // with the sound's lock held.
      if (!held.owns_lock()) {
        held = gate.Lock();
      }
      gate.ShutForSignal();
      held.unlock();
      std::unique_lock<std::mutex> sound_kept = program->SilenceForEnding();
      held = gate.Lock();
      if (terminal) {
        terminal->HandBackLocked();
      }
      sound.Abandon();
      RestoreFoundModes();
      _exit(128 + signal_number);
    }
  });
  g_road.thread = signal_waiter.native_handle();
  g_road.gate = &gate;
  signal_waiter.detach();
  // The file-size signal goes to the thread whose write went over the
  // limit; this handler, in every thread but the waiting one, sends it on.
  struct sigaction forward {};
  forward.sa_handler = ForwardToSignalThread;
  sigaction(SIGXFSZ, &forward, nullptr);
  sigset_t file_size;
  sigemptyset(&file_size);
  sigaddset(&file_size, SIGXFSZ);
  pthread_sigmask(SIG_UNBLOCK, &file_size, nullptr);

  int status = program->Run();
  LeaveTheExitToTheSignal(gate);
  {
    // A signal from now on exits with its own status but writes nothing.
    auto lock = gate.Lock();
    if (terminal) {
      terminal->ReleaseLocked();
    }
    gate.Shut();
  }
  std::fflush(diagnostics);
  // A render is put in place, or its failure said, once the terminal is
  // given back.
  if (!sound.Finish()) {
    status = zorvelin::kExitFailure;
  }
  LeaveTheExitToTheSignal(gate);
  RestoreFoundModes();
  // The hints come last, once the terminal is the user's again.
  if (hints) {
    zorvelin::WriteHints(*hints, {argv + 1, argv + argc}, host_files);
  }
  _exit(status);
}
