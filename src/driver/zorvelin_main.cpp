// zorvelin SONGFILE: the real terminal, files and sound plugged into one run
// of the program, with the signals that end it handled on a thread of their
// own so that the sound stops and the terminal is given back first.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "driver/program.h"
#include "driver/real_sound.h"
#include "driver/standard_descriptors.h"
#include "platform/files/posix_file_system.h"
#include "platform/terminal/terminal.h"

namespace {

using zorvelin::ByteSink;

class StdoutSink : public ByteSink {
 public:
  // Write failures on standard output (a closed pipe, a full disk) are
  // ignored: the tune still plays.
  void Write(std::string_view bytes) override {
    zorvelin::WriteAll(STDOUT_FILENO, bytes);
  }
};

// The terminal modes as the program found them, put back on every road out.
struct SavedMode {
  int fd = -1;
  termios mode{};
  bool valid = false;
  void Save(int which) {
    fd = which;
    valid = which >= 0 && tcgetattr(which, &mode) == 0;
  }
  void Restore() const {
    if (valid) {
      tcsetattr(fd, TCSANOW, &mode);
    }
  }
};

SavedMode g_stdin_mode;
SavedMode g_tty_mode;

// Safe from a signal handler: tcsetattr is async-signal-safe.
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

std::optional<std::string> EnvironmentEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  zorvelin::OpenMissingStandardDescriptors();
  // The ending signals are blocked in every thread (threads made later
  // inherit the mask) and taken by one waiting thread.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&ending, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction divide {};
  divide.sa_handler = OnDivideError;
  sigaction(SIGFPE, &divide, nullptr);

  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  g_stdin_mode.Save(isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  g_tty_mode.Save(tty);
  std::unique_ptr<zorvelin::TerminalScreen> terminal;
  if (tty >= 0) {
    terminal =
        zorvelin::TerminalScreen::Open(tty, std::chrono::milliseconds(100));
  }
  zorvelin::NullScreen no_screen;
  StdoutSink out;
  zorvelin::Keyboard keyboard(STDIN_FILENO);
  zorvelin::PosixFileSystem host_files;
  zorvelin::NotingFileSystem files(host_files);

  zorvelin::ProgramServices services;
  services.arguments.assign(argv + 1, argv + argc);
  services.no87 = EnvironmentEntry("NO87");
  services.screen =
      terminal ? static_cast<zorvelin::Screen*>(terminal.get()) : &no_screen;
  services.out = &out;
  services.stdout_is_console = isatty(STDOUT_FILENO) != 0;
  services.stdin_is_console = isatty(STDIN_FILENO) != 0;
  services.wait_for_key = [&keyboard] { keyboard.WaitForKey(); };
  services.files = &files;
  zorvelin::RealSound sound(std::getenv("ZORVELIN_AUDIO"), &files);
  services.open_sound = [&sound] { return sound.Open(); };

  auto program = std::make_unique<zorvelin::Program>(std::move(services));

  // The signal thread touches the program only while it exists.
  std::mutex alive_mutex;
  zorvelin::Program* alive = program.get();
  std::thread signal_waiter([&] {
    int signal_number = 0;
    if (sigwait(&ending, &signal_number) != 0) {
      return;
    }
    {
      std::lock_guard lock(alive_mutex);
      if (alive != nullptr) {
        alive->SilenceFromSignal();
        if (terminal) {
          terminal->EmergencyHandBack();
        }
      }
      sound.Abandon();
      RestoreFoundModes();
      _exit(128 + signal_number);
    }
  });
  signal_waiter.detach();

  int status = program->Run();
  {
    std::lock_guard lock(alive_mutex);
    alive = nullptr;
    program.reset();
  }
  // A render is put in place, or its failure said, once the terminal is
  // given back.
  if (!sound.Finish()) {
    status = zorvelin::kExitFailure;
  }
  RestoreFoundModes();
  _exit(status);
}
