// The processor's divide error (SIGFPE) during a run: it cannot be resumed,
// so the handler silences the speaker, writes the one-line report to standard
// output, puts the terminal's modes back and ends the run at once with
// status 1.
#ifndef ZORVELIN_DRIVER_DIVIDE_ERROR_H_
#define ZORVELIN_DRIVER_DIVIDE_ERROR_H_

#include "driver/terminal_modes.h"

namespace zorvelin {

// Installs the handler for the rest of the process. `modes` must live as
// long: the handler restores them.
void InstallDivideErrorHandler(const TerminalModes& modes);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_DIVIDE_ERROR_H_
