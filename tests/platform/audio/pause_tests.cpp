// The silent backend held still over a stop of the process: no tick while
// paused, and after the resume the run goes on from its next tick on the
// tick schedule, the time paused neither skipped nor caught up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"

namespace zorvelin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TickTimes final : public TickHandler {
 public:
  bool OnTick() override {
    times.push_back(Clock::now());
    return true;  // the test's wait looks at every tick
  }
  std::vector<Clock::time_point> times;
};

// 2048 / 1193180 s, a little over 1.716 ms.
constexpr auto kTick = std::chrono::nanoseconds(1'716'422);
// Tick times are whole nanoseconds.
constexpr auto kRounding = std::chrono::microseconds(1);

TEST(SilentBackendPause, NoTickWhilePausedAndNoCatchingUpAfter) {
  auto backend = OpenSilentBackend();
  TimerPort& timer = backend->timer();
  TickTimes ticks;
  timer.DisableInterrupts();
  timer.InstallTickSource(ticks);
  timer.WaitUntil([&] { return ticks.times.size() >= 20; });
  timer.EnableInterrupts();

  backend->Pause();
  timer.DisableInterrupts();
  const std::size_t at_pause = ticks.times.size();
  timer.EnableInterrupts();
  std::this_thread::sleep_for(milliseconds(200));
  timer.DisableInterrupts();
  EXPECT_EQ(ticks.times.size(), at_pause) << "ticks while paused";
  timer.EnableInterrupts();

  const Clock::time_point resumed = Clock::now();
  backend->Resume();
  timer.DisableInterrupts();
  timer.WaitUntil([&] { return ticks.times.size() >= at_pause + 20; });
  timer.RemoveTickSource();
  timer.EnableInterrupts();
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
  timer.DisableInterrupts();
  timer.InstallTickSource(ticks);
  timer.EnableInterrupts();
  std::this_thread::sleep_for(milliseconds(100));
  timer.DisableInterrupts();
  EXPECT_TRUE(ticks.times.empty());
  timer.EnableInterrupts();
  const Clock::time_point resumed = Clock::now();
  backend->Resume();
  timer.DisableInterrupts();
  timer.WaitUntil([&] { return ticks.times.size() >= 10; });
  timer.RemoveTickSource();
  timer.EnableInterrupts();
  EXPECT_GE(ticks.times[0], resumed);
  EXPECT_GE(ticks.times[9] - resumed, 9 * kTick - kRounding);
}

}  // namespace
}  // namespace zorvelin
