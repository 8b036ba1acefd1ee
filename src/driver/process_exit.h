// The way both programs leave: at once, without running destructors or
// exit handlers (other threads of the sound may still run), after the leak
// check that a sanitizer build would otherwise skip.
#ifndef ZORVELIN_DRIVER_PROCESS_EXIT_H_
#define ZORVELIN_DRIVER_PROCESS_EXIT_H_

namespace zorvelin {

// Under AddressSanitizer, LeakSanitizer's check runs first, and a leak ends
// the process with the sanitizer's status and report instead.
[[noreturn]] void ExitProcess(int status);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_PROCESS_EXIT_H_
