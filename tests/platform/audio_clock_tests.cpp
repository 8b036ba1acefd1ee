// The real-time tick source: ticks at absolute deadlines, caught up when
// late, never drifting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/tick_clock.h"

namespace zorvelin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TickClock, TickTimeIsExactToTheNanosecond) {
  struct Case {
    uint64_t tick;
    int64_t nanoseconds;
  };
  // floor(k x 2048 x 10^9 / 1193180)
  const Case cases[] = {
      {0, 0},
      {1, 1716421},
      {2, 3432843},
      {582, 998957407},
      {1193180, 2048000000000},
      {1193181, 2048001716421},
      {1193180ull * 1000000, 2048000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(TickClock::TickTime(c.tick).count(), c.nanoseconds);
  }
}

// Records when each tick came; can stall the clock once, from inside a tick.
class TickRecorder final : public TickHandler {
 public:
  void OnTick() override {
    times.push_back(Clock::now());
    if (times.size() == stall_at) {
      std::this_thread::sleep_for(stall);
    }
    if (times.size() == wanted) {
      done_.notify_all();
    }
  }
  // Waits, with the lock held by `hold`, until `wanted` ticks have come.
  void WaitFor(std::unique_lock<std::mutex>& hold) {
    done_.wait(hold, [&] { return times.size() >= wanted; });
  }

  std::vector<Clock::time_point> times;
  size_t wanted = 0;
  size_t stall_at = 0;
  milliseconds stall{0};

 private:
  std::condition_variable done_;
};

struct ClockRun {
  std::mutex lock;
  TickClock clock{lock};
  TickRecorder recorder;
  Clock::time_point start;

  // Runs `count` ticks and returns each tick's lateness after its deadline.
  std::vector<nanoseconds> Run(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    recorder.wanted = count;
    start = Clock::now();
    clock.Install(recorder);
    recorder.WaitFor(hold);
    clock.Remove();
    std::vector<nanoseconds> lateness;
    for (size_t k = 0; k < count; ++k) {
      lateness.push_back(std::chrono::duration_cast<nanoseconds>(
          recorder.times[k] - start - TickClock::TickTime(k)));
    }
    return lateness;
  }
};

TEST(TickClock, TicksComeAtTheirDeadlinesNeverBefore) {
  ClockRun run;
  const auto lateness = run.Run(120);
  for (size_t k = 0; k < lateness.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(lateness[k].count(), 0);
  }
  // Bounds loose enough for a busy machine: a late wake-up is the
  // scheduler's, an early one would be the clock's.
  auto sorted = lateness;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(sorted[sorted.size() / 2], milliseconds(5));
  EXPECT_LT(sorted.back(), milliseconds(250));
}

TEST(TickClock, LateTicksAreCaughtUpWithoutDrift) {
  ClockRun run;
  // Tick 10 holds the clock up for 30 ms, about 17 tick periods.
  run.recorder.stall_at = 11;
  run.recorder.stall = milliseconds(30);
  const auto lateness = run.Run(100);
  // The overdue ticks follow at once, one after another...
  EXPECT_GE(lateness[11], milliseconds(25));
  // (nine ticks in less time than their 15.4 ms of schedule)...
  EXPECT_LT(run.recorder.times[20] - run.recorder.times[11], milliseconds(12));
  // ...and then the run is back on its old schedule, not shifted by the
  // 30 ms stall.
  std::vector<nanoseconds> after(lateness.begin() + 40, lateness.end());
  for (size_t k = 0; k < after.size(); ++k) {
    SCOPED_TRACE(k + 40);
    EXPECT_GE(after[k].count(), 0);
  }
  std::sort(after.begin(), after.end());
  EXPECT_LT(after[after.size() / 2], milliseconds(10));
}

TEST(TickClock, RemovedHandlerGetsNoMoreTicksAndANewRunStartsAtOnce) {
  ClockRun run;
  run.Run(5);
  // A busy machine may run a tick or two more before the removal; none may
  // come after it.
  std::size_t at_removal = 0;
  {
    std::lock_guard<std::mutex> hold(run.lock);
    at_removal = run.recorder.times.size();
  }
  EXPECT_GE(at_removal, 5u);
  std::this_thread::sleep_for(milliseconds(20));
  {
    std::lock_guard<std::mutex> hold(run.lock);
    EXPECT_EQ(run.recorder.times.size(), at_removal);
    run.recorder.times.clear();
  }
  const auto lateness = run.Run(3);
  EXPECT_LT(lateness[0], milliseconds(50));  // tick 0 of the new run
}

TEST(TickClock, InstallCanStartAtALaterTickOfTheRun) {
  std::mutex lock;
  TickClock clock(lock);
  TickRecorder recorder;
  std::unique_lock<std::mutex> hold(lock);
  recorder.wanted = 2;
  const Clock::time_point installed = Clock::now();
  clock.Install(recorder, 1000);
  recorder.WaitFor(hold);
  // A busy machine may have let further ticks run before this thread woke.
  EXPECT_GE(clock.next_tick(), 1002u);
  // Tick 1000 falls at once and 1001 not before a tick period later.
  EXPECT_GE(recorder.times[1] - installed, microseconds(1700));
  clock.Remove();
}

}  // namespace
}  // namespace zorvelin
