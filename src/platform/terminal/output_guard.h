// The one lock every write to standard output and to the screen takes, shut
// for good once a signal has begun the ending.
#ifndef ZORVELIN_PLATFORM_TERMINAL_OUTPUT_GUARD_H_
#define ZORVELIN_PLATFORM_TERMINAL_OUTPUT_GUARD_H_

#include <atomic>
#include <mutex>
#include <string_view>

namespace zorvelin {

// Writes all of `bytes` to `fd`, going on after interrupted writes; output
// that `fd` no longer takes (a terminal gone away, a closed pipe) is dropped.
void WriteAll(int fd, std::string_view bytes);

// The one lock that every write to standard output and to the screen takes.
// The road that a signal begins shuts it: from then on nothing more is
// written, whatever the main thread is doing.
class OutputGuard {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  // Both with the lock held.
  bool shut() const { return shut_ || signalled(); }
  void Shut() { shut_ = true; }
  // A signal has begun the ending, which then decides the exit status. Safe
  // from a signal handler and without the lock: a thread whose own write
  // raised the signal is shut out before it writes again, however long the
  // thread that ends the run takes to come.
  void ShutForSignal() { signalled_.store(true); }
  bool signalled() const { return signalled_.load(); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::mutex mutex_;
  bool shut_ = false;
  std::atomic<bool> signalled_{false};
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_TERMINAL_OUTPUT_GUARD_H_
