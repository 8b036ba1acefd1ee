// zorvelin SONGFILE: the real terminal, files and sound plugged into one run
// of the program. The signals that end or stop it are taken on the signal
// thread, so that the sound stops and the terminal is given back first.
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
#include "driver/hint_output.h"
#include "driver/process_exit.h"
#include "driver/resource_failure.h"
#include "driver/signal_thread.h"
#include "driver/standard_descriptors.h"
#include "driver/terminal_modes.h"
#include "platform/files/noting_file_system.h"
#include "platform/files/posix_file_system.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/null_screen.h"
#include "platform/terminal/output_gate.h"
#include "platform/terminal/terminal_screen.h"
#include "program/command_tail.h"
#include "program/program.h"
#include "runtime/hints.h"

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

constexpr std::string_view kHelp =
    "Usage: zorvelin SONGFILE\n"
    "Plays the tune of a plain-text song file on a modelled PC speaker, with\n"
    "the terminal as its text screen. Without SONGFILE, or with ? or /?, it\n"
    "shows its usage screen. A song file named like an option is reached\n"
    "as ./--help.\n"
    "\n"
    "  -h, --help        this help\n"
    "  -V, --version     the version\n"
    "  --list-devices    the names of the playback devices, one a line\n"
    "\n"
    "Environment:\n"
    "  ZORVELIN_AUDIO    auto or unset (the audio device), device:NAME (the\n"
    "                    playback device NAME), none (silent, in real time),\n"
    "                    file:PATH (render to a .wav, .flac or .ogg file,\n"
    "                    the score to a .mid, or what the speaker did to a\n"
    "                    .svg, .json or .grub boot tune),\n"
    "                    speaker (the PC speaker; speaker:PATH for its "
    "device,\n"
    "                    a file or FIFO)\n"
    "  ZORVELIN_VOLUME   the speaker's level, 0 to 100 percent (100)\n"
    "  ZORVELIN_HINTS    0 turns the hints on standard error off\n"
    "  NO87              when set, floating-point work is done in software\n"
    "  SDL_AUDIODRIVER   SDL2's audio driver (pipewire, pulseaudio, alsa ...)\n"
    "  AUDIODEV          the device, for SDL2 drivers that take one\n"
    "\n"
    "The manual: man zorvelin (docs/zorvelin.1 in the sources).\n";

std::optional<std::string> EnvironmentEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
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

// What the signals do to a run of zorvelin.
class RunSignals final : public zorvelin::SignalListener {
 public:
  RunSignals(zorvelin::Program& program, zorvelin::OutputGate& gate,
             zorvelin::TerminalScreen* terminal, int tty,
             zorvelin::AudioOutput& audio, const zorvelin::TerminalModes& modes)
      : program_(program),
        gate_(gate),
        terminal_(terminal),
        tty_(tty),
        audio_(audio),
        modes_(modes) {}

  // The sound first: the main thread may wait for the gate with the sound's
  // lock held. The gate is then held until the continue, so the main thread
  // writes nothing while the terminal is the shell's.
  void Stopping() override {
    program_.PauseSound();
    held_ = gate_.Lock();
    running_mode_valid_ = tty_ >= 0 && tcgetattr(tty_, &running_mode_) == 0;
    if (terminal_ != nullptr) {
      terminal_->SuspendLocked();
    }
    modes_.Restore();
  }

  // The terminal is taken again only when the run is in its foreground.
  void Continued() override {
    if (terminal_ != nullptr && tcgetpgrp(tty_) == getpgrp()) {
      terminal_->ResumeLocked();
      if (running_mode_valid_) {
        tcsetattr(tty_, TCSANOW, &running_mode_);
      }
    }
    held_.unlock();
    program_.ResumeSound();
  }

  // From here on nothing more is written, the sound stops at once and the
  // terminal is given back. The gate is shut before the sound stops, so that
  // the main thread, woken by the stop, prints nothing; it is let go
  // meanwhile, as the main thread may wait for it with the sound's lock
  // held. The sound's lock is kept to the exit: the main thread cannot close
  // the sound under the ending.
  [[noreturn]] void Ending(int signal_number) override {
    if (!held_.owns_lock()) {
      held_ = gate_.Lock();
    }
    gate_.ShutForSignal();
    held_.unlock();
    std::unique_lock<std::mutex> sound_kept = program_.SilenceForEnding();
    held_ = gate_.Lock();
    if (terminal_ != nullptr) {
      terminal_->HandBackLocked();
    }
    audio_.Abandon();
    modes_.Restore();
    _exit(128 + signal_number);
  }

 private:
  zorvelin::Program& program_;
  zorvelin::OutputGate& gate_;
  zorvelin::TerminalScreen* terminal_;
  int tty_;
  zorvelin::AudioOutput& audio_;
  const zorvelin::TerminalModes& modes_;
  // Held from a stop to the continue, and from the ending's start to the
  // exit.
  std::unique_lock<std::mutex> held_;
  termios running_mode_{};
  bool running_mode_valid_ = false;
};

// Once a signal has begun the ending, the signal thread gives the terminal
// back, throws the render away and exits with the signal's status; the main
// thread, done meanwhile, must neither write nor exit with its own.
void LeaveTheExitToTheSignal(const zorvelin::OutputGate& gate,
                             zorvelin::SignalThread& signals) {
  if (gate.signalled()) {
    signals.Stop();
    for (;;) {
      ::pause();
    }
  }
}

// The song's name for a render's title: the command tail as typed, without
// its leading blanks and its folder ("frere.txt" for examples/frere.txt).
std::string SongName(const std::vector<std::string>& arguments) {
  std::string tail = zorvelin::JoinArguments(arguments);
  tail.erase(0, tail.find_first_not_of(' '));
  const auto folder_end = tail.find_last_of("/\\");
  return folder_end == std::string::npos ? tail : tail.substr(folder_end + 1);
}

}  // namespace

// A resource that cannot be had before the run begins (a small address
// space) ends it with one line and status 1, never an abort.
int main(int argc, char** argv) try {
  zorvelin::OpenMissingStandardDescriptors();
  // The options are answered before anything is opened.
  switch (zorvelin::ReadCommandOption({argv + 1, argv + argc}, true)) {
    case zorvelin::CommandOption::kHelp:
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : zorvelin::kExitFailure;
    case zorvelin::CommandOption::kVersion:
      std::fputs(zorvelin::VersionText("zorvelin").c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : zorvelin::kExitFailure;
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

  zorvelin::OutputGate gate;
  // A program whose output is redirected never touches the terminal.
  const int tty = OpenScreenTerminal();
  // Only read here; put back at the end only if something (the console
  // device in raw mode) has changed them.
  zorvelin::TerminalModes modes;
  modes.Save(STDIN_FILENO, tty);
  zorvelin::InstallDivideErrorHandler(modes);
  std::unique_ptr<zorvelin::TerminalScreen> terminal;
  if (tty >= 0) {
    // Links are slow (SSH over a long path answers in up to a second), and
    // the answer reaches the program a little after that.
    terminal = zorvelin::TerminalScreen::Open(tty, gate,
                                              std::chrono::milliseconds(1500));
  }
  zorvelin::NullScreen no_screen;
  StdoutSink out(gate);
  zorvelin::Keyboard keyboard(
      STDIN_FILENO,
      terminal && SameTerminal(tty, STDIN_FILENO) ? terminal.get() : nullptr);
  zorvelin::PosixFileSystem host_files;
  zorvelin::NotingFileSystem files(host_files);
  zorvelin::DiagnosticsStream diagnostics(
      gate,
      terminal && SameTerminal(tty, STDERR_FILENO) ? terminal.get() : nullptr);
  zorvelin::AudioOutput audio(std::move(settings->choice), settings->level,
                              &files, diagnostics.stream(),
                              SongName({argv + 1, argv + argc}));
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

  RunSignals on_signal(program, gate, terminal.get(), tty, audio, modes);
  signals.Start(on_signal);

  int status = zorvelin::kExitFailure;
  try {
    status = program.Run();
  } catch (const std::exception& failure) {
    // The same in the middle of the run: the terminal is given back first.
    LeaveTheExitToTheSignal(gate, signals);
    {
      auto lock = gate.Lock();
      if (terminal) {
        terminal->HandBackLocked();
      }
    }
    zorvelin::SayResourceFailure(diagnostics.stream(), "zorvelin", failure);
  }
  LeaveTheExitToTheSignal(gate, signals);
  {
    // A signal from now on exits with its own status but writes nothing.
    auto lock = gate.Lock();
    if (terminal) {
      terminal->ReleaseLocked();
    }
    gate.Shut();
  }
  std::fflush(diagnostics.stream());
  // A render is put in place, or its failure written, once the terminal is
  // given back.
  if (!audio.Finish()) {
    status = zorvelin::kExitFailure;
  }
  LeaveTheExitToTheSignal(gate, signals);
  // A line written on the screen (no device, or a device lost) is written
  // again below the last output, where the screen's clear cannot reach it.
  if (const std::string again = diagnostics.TakeScreenText(); !again.empty()) {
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
