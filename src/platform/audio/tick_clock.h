// A real-time tick source: a thread that runs the installed tick handler once
// every 2048 / 1193180 s against absolute deadlines, so late ticks are caught
// up and the run never drifts.
#ifndef ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_
#define ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sound/ports.h"

namespace zorvelin {

class TickClock {
 public:
  // `interrupt_lock` is the timer port's: the thread holds it while it runs
  // a tick.
  explicit TickClock(std::mutex& interrupt_lock);
  ~TickClock();
  TickClock(const TickClock&) = delete;
  TickClock& operator=(const TickClock&) = delete;

  // Both with the interrupt lock held. Tick `first_tick` of the run falls
  // now, tick k at (k - first_tick) tick periods from now.
  void Install(TickHandler& handler, uint64_t first_tick = 0);
  void Remove();
  bool installed() const { return handler_ != nullptr; }
  // The run's next tick; meaningful while installed.
  uint64_t next_tick() const { return next_tick_; }

  // The time of tick k from the start of its run, exact to the nanosecond.
  static std::chrono::nanoseconds TickTime(uint64_t k);

 private:
  void Run();

  std::mutex& interrupt_lock_;
  std::condition_variable wake_;
  TickHandler* handler_ = nullptr;
  std::chrono::steady_clock::time_point run_start_;
  uint64_t next_tick_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_TICK_CLOCK_H_
