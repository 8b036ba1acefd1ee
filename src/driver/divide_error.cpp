#include "driver/divide_error.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/audio/speaker_backend.h"
#include "runtime/call_sites.h"
#include "runtime/error.h"
#include "runtime/error_trap.h"

namespace zorvelin {
namespace {

// What the handler reaches: it may only write and restore, so the report is
// formatted before any divide error can happen.
struct DivideErrorState {
  char report[128] = {};
  std::size_t length = 0;
  const TerminalModes* modes = nullptr;
} g_divide_error;

void OnDivideError(int) {
  // Silent before the report, as before every other error's.
  SilenceSpeakerForFault();
  ssize_t ignored =
      ::write(STDOUT_FILENO, g_divide_error.report, g_divide_error.length);
  (void)ignored;
  g_divide_error.modes->Restore();
  _exit(kExitFailure);
}

}  // namespace

void InstallDivideErrorHandler(const TerminalModes& modes) {
  const std::string report = ErrorTrap::FormatReport(
      error::kDivisionByZero, call_site::kDivideErrorHandler);
  g_divide_error.length = std::min(report.size(), sizeof g_divide_error.report);
  std::memcpy(g_divide_error.report, report.data(), g_divide_error.length);
  g_divide_error.modes = &modes;
  struct sigaction divide {};
  divide.sa_handler = OnDivideError;
  sigaction(SIGFPE, &divide, nullptr);
}

}  // namespace zorvelin
