// Real time behind a timer port: the interrupt flag and the program's waits
// of a live port, and a thread that runs the installed tick handler once
// every 2048 / 1193180 s against absolute deadlines, so late ticks are caught
// up and the run never drifts, but time the process was stopped for (a
// wait that wakes far later than it asked) is not caught up: the run goes
// on where it was. The thread wakes for the ticks that count (those that
// only count down run with the next one that does), and at least ten times
// a second while a run is installed, to see whether it was stopped.
#ifndef ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_
#define ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "sound/ports.h"

namespace zorvelin {

// The interrupt flag of a port whose ticks come from another thread, and the
// real-time form of TimerPort::WaitUntil: the program sleeps until a tick or
// a removal wakes it.
class RealTimeInterrupts {
 public:
  std::mutex& lock() { return lock_; }
  void Disable() { lock_.lock(); }
  void Enable() { lock_.unlock(); }
  // With the lock held; returns with it held.
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> held(lock_, std::adopt_lock);
    changed_.wait(held, done);
    held.release();
  }
  // With the lock held: a waiter's condition may hold now.
  void Wake() { changed_.notify_all(); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

class TickClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // What the clock's thread reads the time from and sleeps on: the steady
  // clock, or a test's own time.
  class Time {
   public:
    virtual TimePoint Now() = 0;
    // With `lock` held: sleeps on `wake` until `deadline` (TimePoint::max()
    // for none) or a notification; may return early.
    virtual void SleepUntil(std::unique_lock<std::mutex>& lock,
                            std::condition_variable& wake,
                            TimePoint deadline) = 0;

   protected:
    ~Time() = default;
  };
  static Time& SteadyTime();

  // The thread holds the interrupts' lock while it runs a tick and wakes
  // their waiter after a tick that asks for it.
  explicit TickClock(RealTimeInterrupts& interrupts, Time& time = SteadyTime());
  ~TickClock();
  TickClock(const TickClock&) = delete;
  TickClock& operator=(const TickClock&) = delete;

  // Both with the interrupt lock held. Tick `first_tick` of the run falls
  // as soon as the thread can run it, tick k at (k - first_tick) tick
  // periods after that. Each tick that
  // counts (all but those the handler's QuietTicks declares) runs at its
  // deadline; the quiet ticks before it run just before it, in order, and
  // the thread sleeps from one tick that counts to the next. Remove first
  // runs the quiet ticks whose time has come, so that next_tick() is the
  // first tick not yet due and a run taken up again there keeps its time.
  void Install(TickHandler& handler, uint64_t first_tick = 0);
  void Remove();
  bool installed() const { return handler_ != nullptr; }
  // The run's next tick; meaningful while installed and after Remove.
  uint64_t next_tick() const { return next_tick_; }

  // The time of tick k from the start of its run, exact to the nanosecond.
  static std::chrono::nanoseconds TickTime(uint64_t k);

 private:
  void Run();
  // Runs tick next_tick_; true when it asked for the waiter to be woken.
  bool RunTick();

  RealTimeInterrupts& interrupts_;
  Time& time_;
  std::condition_variable wake_;
  TickHandler* handler_ = nullptr;
  TimePoint run_start_;
  uint64_t next_tick_ = 0;
  // The quiet ticks from next_tick_ on, run with the tick after them.
  uint32_t quiet_ = 0;
  // Installed, and its first tick not run yet: the run's start is when it
  // runs.
  bool starting_ = false;
  bool in_tick_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_
