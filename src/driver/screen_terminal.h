// Which terminal is zorvelin's screen: the one standard output is, opened
// for reading too, and whether another descriptor is that same terminal.
#ifndef ZORVELIN_DRIVER_SCREEN_TERMINAL_H_
#define ZORVELIN_DRIVER_SCREEN_TERMINAL_H_

namespace zorvelin {

// The screen's terminal, opened for reading too (standard output may be
// open for writing only, and the cursor report is read back), or -1 when
// standard output is no terminal.
int OpenScreenTerminal();

// Whether `a` and `b` are both the same terminal.
bool SameTerminal(int a, int b);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_SCREEN_TERMINAL_H_
