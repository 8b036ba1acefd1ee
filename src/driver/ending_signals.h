// The signals that end either program through its signal thread: every
// signal whose default action ends the process, but those that only a fault
// of the program itself raises, and the broken pipe, which a closed standard
// output must not turn into the end of the tune.
#ifndef ZORVELIN_DRIVER_ENDING_SIGNALS_H_
#define ZORVELIN_DRIVER_ENDING_SIGNALS_H_

#include <signal.h>

namespace zorvelin {

sigset_t EndingSignals();

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_ENDING_SIGNALS_H_
