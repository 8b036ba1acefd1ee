// The silent backend held still over a stop of the process: no tick while
// paused, and after the resume the run goes on from its next tick on the
// tick schedule, the time paused neither skipped nor caught up.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/sound_backend.h"

namespace zorvelin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TickTimes final : public TickHandler {
 public:
  void OnTick() override {
    times.push_back(Clock::now());
    changed.notify_all();
  }
  std::vector<Clock::time_point> times;
  std::condition_variable changed;
};

// 2048 / 1193180 s, a little over 1.716 ms.
constexpr auto kTick = std::chrono::nanoseconds(1'716'422);
// Tick times are whole nanoseconds.
constexpr auto kRounding = std::chrono::microseconds(1);

TEST(SilentBackendPause, NoTickWhilePausedAndNoCatchingUpAfter) {
  auto backend = OpenSilentBackend();
  TimerPort& timer = backend->timer();
  TickTimes ticks;
  std::unique_lock<std::mutex> hold(timer.InterruptLock());
  timer.InstallTickSource(ticks);
  ticks.changed.wait(hold, [&] { return ticks.times.size() >= 20; });
  hold.unlock();

  backend->Pause();
  hold.lock();
  const std::size_t at_pause = ticks.times.size();
  hold.unlock();
  std::this_thread::sleep_for(milliseconds(200));
  hold.lock();
  EXPECT_EQ(ticks.times.size(), at_pause) << "ticks while paused";
  hold.unlock();

  const Clock::time_point resumed = Clock::now();
  backend->Resume();
  hold.lock();
  ticks.changed.wait(hold, [&] { return ticks.times.size() >= at_pause + 20; });
  timer.RemoveTickSource();
  // The 116 ticks of the 200 ms paused, caught up, would all come at once;
  // on the schedule the tenth tick after the resume is due nine periods
  // after it, never sooner (a late scheduler only makes it later).
  EXPECT_GE(ticks.times[at_pause], resumed);
  EXPECT_GE(ticks.times[at_pause + 9] - resumed, 9 * kTick - kRounding);
}

TEST(SilentBackendPause, ARunInstalledWhilePausedStartsAtTheResume) {
  auto backend = OpenSilentBackend();
  TimerPort& timer = backend->timer();
  TickTimes ticks;
  backend->Pause();
  std::unique_lock<std::mutex> hold(timer.InterruptLock());
  timer.InstallTickSource(ticks);
  hold.unlock();
  std::this_thread::sleep_for(milliseconds(100));
  hold.lock();
  EXPECT_TRUE(ticks.times.empty());
  hold.unlock();
  const Clock::time_point resumed = Clock::now();
  backend->Resume();
  hold.lock();
  ticks.changed.wait(hold, [&] { return ticks.times.size() >= 10; });
  timer.RemoveTickSource();
  EXPECT_GE(ticks.times[0], resumed);
  EXPECT_GE(ticks.times[9] - resumed, 9 * kTick - kRounding);
}

}  // namespace
}  // namespace zorvelin
