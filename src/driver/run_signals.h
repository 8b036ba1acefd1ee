// What the signals do to a run of zorvelin: a stop pauses the sound and
// hands the terminal back until the continue; an ending silences the sound,
// hands the terminal back, throws a render away and exits with the
// signal's status, which the main thread then leaves to it.
#ifndef ZORVELIN_DRIVER_RUN_SIGNALS_H_
#define ZORVELIN_DRIVER_RUN_SIGNALS_H_

#include <termios.h>

#include <mutex>

#include "driver/audio_output.h"
#include "driver/signal_thread.h"
#include "driver/terminal_modes.h"
#include "platform/terminal/output_guard.h"
#include "platform/terminal/terminal_screen.h"
#include "program/program.h"

namespace zorvelin {

// What the signals do to a run of zorvelin.
class RunSignals final : public SignalListener {
 public:
  RunSignals(Program& program, OutputGuard& guard, TerminalScreen* terminal,
             int tty, AudioOutput& audio, const TerminalModes& modes)
      : program_(program),
        guard_(guard),
        terminal_(terminal),
        tty_(tty),
        audio_(audio),
        modes_(modes) {}

  // The sound first: the main thread may wait for the guard with the sound's
  // lock held. The guard is then held until the continue, so the main thread
  // writes nothing while the terminal is the shell's.
  void Stopping() override;

  // The terminal is taken again only when the run is in its foreground.
  void Continued() override;

  // From here on nothing more is written, the sound stops at once and the
  // terminal is given back. The guard is shut before the sound stops, so that
  // the main thread, woken by the stop, prints nothing; it is let go
  // meanwhile, as the main thread may wait for it with the sound's lock
  // held. The sound's lock is kept to the exit: the main thread cannot close
  // the sound under the ending.
  [[noreturn]] void Ending(int signal_number) override;

 private:
  Program& program_;
  OutputGuard& guard_;
  TerminalScreen* terminal_;
  int tty_;
  AudioOutput& audio_;
  const TerminalModes& modes_;
  // Held from a stop to the continue, and from the ending's start to the
  // exit.
  std::unique_lock<std::mutex> held_;
  termios running_mode_{};
  bool running_mode_valid_ = false;
};

// Once a signal has begun the ending, the signal thread gives the terminal
// back, throws the render away and exits with the signal's status; the main
// thread, done meanwhile, must neither write nor exit with its own.
void LeaveTheExitToTheSignal(const OutputGuard& guard, SignalThread& signals);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_RUN_SIGNALS_H_
