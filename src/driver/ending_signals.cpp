/*
 * Fills an empty set by name, so a signal left out here, such as SIGSEGV or SIGPIPE, is not in it.
 */
#include "driver/ending_signals.h"

#include <initializer_list>

namespace zorvelin {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
        SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT}) {
    sigaddset(&set, signal_number);
  }
  // The real-time range is inclusive at both ends.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace zorvelin
