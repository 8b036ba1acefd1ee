// Error trapping and the end of the program: the one error trap, the state
// that tells the handler which error occurred, the hooks through which the
// subsystems register their error-reset and end work, the one-line error
// report and the common end sequence.
#ifndef ZORVELIN_RUNTIME_ERROR_TRAP_H_
#define ZORVELIN_RUNTIME_ERROR_TRAP_H_

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/console.h"
#include "runtime/error.h"

namespace zorvelin {

// Thrown by Terminate to leave the run; the top of the run catches it and
// returns the exit status, so that every object of the run is destroyed in
// order.
struct ProgramExit {
  int status;
};

// Exit statuses: a played tune and the usage screen, any failure.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

class ErrorTrap {
 public:
  using Hook = std::function<void()>;

  // The hooks through which the subsystems take part in an error and in the
  // end, in the order they run. An empty slot does nothing.
  struct Hooks {
    // On every error, before the handler or the report.
    Hook error_reset;
    // At the end, however the run ends; one that fails does not stop the
    // others.
    Hook close_files;
    Hook stop_sound;
    // The key prompt after an error, and the screen given back.
    Hook hand_back;
  };

  ErrorTrap(Console& console, ByteSink& out);

  Hooks& hooks() { return hooks_; }
  CallSite& site() { return site_; }

  // Fills (or, with an empty handler, empties) the trap slot. Emptying it
  // while the handler runs raises the current error again.
  void SetErrorTrap(Hook handler);
  uint16_t LastErrorCode() const { return current_error_; }
  bool in_handler() const { return in_handler_; }
  CodePlace error_location() const { return error_location_; }

  // The normal end: CurrentError back to 0, then the end sequence.
  [[noreturn]] void EndProgram(int status = kExitSuccess);

  // Runs `body` under the trap, and returns the exit status once the
  // program has ended, however it ended.
  int Run(const std::function<void()>& body);

  // The report line of error `code` raised at `where`, as written to
  // standard output, its CR LF before and after included.
  static std::string FormatReport(uint16_t code, CodePlace where);

  // Writes straight to standard output, as the report and its key prompt
  // are written, keeping the console's cursor in step with each CR LF.
  void WriteRaw(std::string_view bytes);

 private:
  int Dispatch(uint16_t code);
  // The report line for the current error, as written to standard output.
  std::string ReportText() const;
  void ErrorReport();
  [[noreturn]] void Terminate(int status);

  Console& console_;
  ByteSink& out_;
  Hooks hooks_;
  CallSite site_;
  Hook handler_;
  uint16_t current_error_ = 0;
  bool in_handler_ = false;
  bool terminating_ = false;
  CodePlace error_location_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_ERROR_TRAP_H_
