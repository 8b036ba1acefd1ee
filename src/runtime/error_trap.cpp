#include "runtime/error_trap.h"

#include <cstdio>

namespace zorvelin {
namespace {

bool IsStartupCondition(uint16_t code) { return code >= 0x9800; }

void RunEndHook(const ErrorTrap::Hook& hook) {
  try {
    if (hook) {
      hook();
    }
  } catch (const RaisedError&) {
  }
}

}  // namespace

ErrorTrap::ErrorTrap(Console& console, ByteSink& out)
    : console_(console), out_(out) {}

void ErrorTrap::SetErrorTrap(Hook handler) {
  handler_ = std::move(handler);
  if (!handler_ && in_handler_) {
    RaiseError(current_error_);
  }
}

void ErrorTrap::EndProgram(int status) {
  current_error_ = 0;
  Terminate(status);
}

int ErrorTrap::Run(const std::function<void()>& body) {
  try {
    try {
      body();
      EndProgram();
    } catch (const RaisedError& raised) {
      return Dispatch(raised.code());
    }
  } catch (const ProgramExit& exit) {
    return exit.status;
  }
}

int ErrorTrap::Dispatch(uint16_t code) {
  for (;;) {
    try {
      try {
        current_error_ = code;
        error_location_ = site_.place();
        if (hooks_.error_reset) {
          hooks_.error_reset();
        }
        if (code <= 255 && handler_ && !in_handler_) {
          in_handler_ = true;
          handler_();
          // A handler that comes back has nothing left to do.
          EndProgram();
        }
        ErrorReport();
        Terminate(kExitFailure);
      } catch (const RaisedError& raised) {
        // Raised inside the handler (or by the reset itself): from now on it
        // goes to the report.
        code = raised.code();
        in_handler_ = true;
        continue;
      }
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
  }
}

std::string ErrorTrap::ReportText() const {
  return FormatReport(current_error_, error_location_);
}

std::string ErrorTrap::FormatReport(uint16_t code, CodePlace where) {
  std::string text = "\r\n";
  text += MessageFor(code);
  if (!IsStartupCondition(code)) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", where.module,
                  where.offset);
    text += " in line No line number in module ZORVELIN at address ";
    text += address;
  }
  text += "\r\n";
  return text;
}

void ErrorTrap::WriteRaw(std::string_view bytes) {
  // The report goes straight to standard output; the console's cursor
  // follows it so that later console output stays below it.
  console_.BeforeRawOutput();
  out_.Write(bytes);
  console_.AfterRawOutput(bytes);
}

void ErrorTrap::ErrorReport() { WriteRaw(ReportText()); }

void ErrorTrap::Terminate(int status) {
  in_handler_ = true;
  if (!terminating_) {
    terminating_ = true;
    // An end hook that fails must not keep the program from ending, nor
    // start the end a second time.
    RunEndHook(hooks_.close_files);
    if (!IsStartupCondition(current_error_)) {
      RunEndHook(hooks_.stop_sound);
      RunEndHook(hooks_.hand_back);
    }
  }
  throw ProgramExit{status};
}

}  // namespace zorvelin
