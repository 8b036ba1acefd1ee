/*
 * Orders the sound, the output guard and the terminal around each signal. The guard's lock passes
 * between calls in held_, so Continued needs an earlier Stopping.
 */
#include "driver/run_signals.h"

#include <unistd.h>

namespace zorvelin {

void RunSignals::Stopping() {
  program_.PauseSound();
  held_ = guard_.Lock();
  // Saved before the terminal is handed back, for Continued to set again.
  running_mode_valid_ = tty_ >= 0 && tcgetattr(tty_, &running_mode_) == 0;
  if (terminal_ != nullptr) {
    terminal_->SuspendLocked();
  }
  modes_.Restore();
}

void RunSignals::Continued() {
  if (terminal_ != nullptr && tcgetpgrp(tty_) == getpgrp()) {
    terminal_->ResumeLocked();
    if (running_mode_valid_) {
      tcsetattr(tty_, TCSANOW, &running_mode_);
    }
  }
  held_.unlock();
  program_.ResumeSound();
}

void RunSignals::Ending(int signal_number) {
  // After a stop the guard is already held, and locking it again would block this thread on
  // itself.
  if (!held_.owns_lock()) {
    held_ = guard_.Lock();
  }
  guard_.ShutForSignal();
  held_.unlock();
  std::unique_lock<std::mutex> sound_kept = program_.SilenceForEnding();
  held_ = guard_.Lock();
  if (terminal_ != nullptr) {
    terminal_->HandBackLocked();
  }
  audio_.Abandon(signal_number);
  modes_.Restore();
  _exit(128 + signal_number);
}

void LeaveTheExitToTheSignal(const OutputGuard& guard, SignalThread& signals) {
  if (guard.signalled()) {
    signals.Stop();
    for (;;) {
      ::pause();
    }
  }
}

}  // namespace zorvelin
