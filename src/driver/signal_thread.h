// The one thread that takes the signals which end or stop either program.
// They are blocked in every thread and read here, so that the sound stops
// and the terminal is given back before the process stops or ends.
#ifndef ZORVELIN_DRIVER_SIGNAL_THREAD_H_
#define ZORVELIN_DRIVER_SIGNAL_THREAD_H_

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace zorvelin {

// What a program does at each signal, called on the signal thread.
class SignalListener {
 public:
  // Before the process stops (Ctrl-Z, SIGTTIN, SIGTTOU).
  virtual void Stopping() {}
  // After the continue that follows a stop of ours.
  virtual void Continued() {}
  // An ending signal: silence, hand back, and end the process with
  // 128 + `signal_number`. Never returns.
  [[noreturn]] virtual void Ending(int signal_number) = 0;

 protected:
  ~SignalListener() = default;
};

class SignalThread {
 public:
  // Blocks the ending and stopping signals in the calling thread, which
  // every thread made later inherits: call first in main, before any thread
  // starts. Raises std::system_error when the thread's descriptors cannot be
  // made.
  SignalThread();
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Starts taking the signals for `listener`, which must outlive the
  // thread. Raises std::system_error when no thread can be started.
  void Start(SignalListener& listener);
  // Ends the thread once every signal already sent has been handled, and
  // waits for it. A signal that ends the run ends the process first, so
  // this returns only when no ending is under way. Main thread.
  void Stop();

 private:
  void Run(SignalListener& listener);
  void HandleOne(SignalListener& listener, int signal_number);

  sigset_t handled_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  bool stopped_ = false;  // the process stopped by us, awaiting its continue
  std::thread thread_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_SIGNAL_THREAD_H_
