// The real-time tick source: ticks at absolute deadlines, caught up when
// late, never drifting. The clock's thread runs on a time the test moves by
// hand, so every assertion is exact; one test runs it on the steady clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/tick_clock.h"

namespace zorvelin {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = TickClock::TimePoint;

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

// A time that stands still until the test moves it. AdvanceTo returns once
// the clock's thread has run every tick due and gone back to sleep.
class ManualTime final : public TickClock::Time {
 public:
  TimePoint Now() override { return now_; }
  void SleepUntil(std::unique_lock<std::mutex>& lock,
                  std::condition_variable& wake, TimePoint deadline) override {
    deadlines.push_back(deadline);
    wake_ = &wake;
    asleep_ = true;
    asleep_changed_.notify_all();
    wake.wait(lock);
    asleep_ = false;
  }
  // With the clock's lock held by `hold`.
  void AdvanceTo(std::unique_lock<std::mutex>& hold, TimePoint now) {
    now_ = now;
    Settle(hold);
  }
  // Lets the thread look again (after an install or a removal).
  void Settle(std::unique_lock<std::mutex>& hold) {
    asleep_ = false;
    if (wake_ != nullptr) {
      wake_->notify_all();
    }
    asleep_changed_.wait(hold, [&] { return asleep_; });
  }

  // The deadline of every sleep, in order.
  std::vector<TimePoint> deadlines;

 private:
  TimePoint now_{milliseconds(1000)};
  std::condition_variable* wake_ = nullptr;
  bool asleep_ = false;
  std::condition_variable asleep_changed_;
};

// Records the (manual) time of each tick.
class TickRecorder final : public TickHandler {
 public:
  explicit TickRecorder(TickClock::Time& time) : time_(time) {}
  bool OnTick() override {
    times.push_back(time_.Now());
    return true;
  }
  std::vector<TimePoint> times;

 private:
  TickClock::Time& time_;
};

class ManualClock : public ::testing::Test {
 protected:
  ManualClock() : hold_(interrupts_.lock()) { time_.Settle(hold_); }
  ~ManualClock() override { hold_.unlock(); }

  // Tick 0 of the run falls at `start_`.
  void Install(uint64_t first_tick = 0) {
    clock_.Install(recorder_, first_tick);
    time_.Settle(hold_);
  }
  void AdvanceTo(TimePoint now) { time_.AdvanceTo(hold_, now); }
  TimePoint Deadline(uint64_t k) const {
    return start_ + TickClock::TickTime(k);
  }

  RealTimeInterrupts interrupts_;
  ManualTime time_;
  TickClock clock_{interrupts_, time_};
  TickRecorder recorder_{time_};
  std::unique_lock<std::mutex> hold_;
  const TimePoint start_ = time_.Now();
};

TEST_F(ManualClock, EachTickComesAtItsDeadlineNeverBefore) {
  Install();
  ASSERT_EQ(recorder_.times.size(), 1u);  // tick 0 at once
  for (uint64_t k = 1; k < 120; ++k) {
    SCOPED_TRACE(k);
    AdvanceTo(Deadline(k) - nanoseconds(1));
    EXPECT_EQ(recorder_.times.size(), k);
    AdvanceTo(Deadline(k));
    ASSERT_EQ(recorder_.times.size(), k + 1);
    EXPECT_EQ(recorder_.times[k], Deadline(k));
  }
}

TEST_F(ManualClock, LateTicksAreCaughtUpWithoutDrift) {
  Install();
  AdvanceTo(Deadline(10));
  ASSERT_EQ(recorder_.times.size(), 11u);
  // The thread is held up for 30 ms past tick 10: ticks 11 to 27 (27 is due
  // at 46.34 ms) all come at once when it runs again...
  AdvanceTo(Deadline(10) + milliseconds(30));
  ASSERT_EQ(recorder_.times.size(), 28u);
  for (size_t k = 11; k < 28; ++k) {
    EXPECT_EQ(recorder_.times[k], Deadline(10) + milliseconds(30));
  }
  // ...and the run goes on at its old schedule, not shifted by the stall.
  AdvanceTo(Deadline(28) - nanoseconds(1));
  EXPECT_EQ(recorder_.times.size(), 28u);
  AdvanceTo(Deadline(40));
  ASSERT_EQ(recorder_.times.size(), 41u);
  EXPECT_EQ(recorder_.times[40], Deadline(40));
}

TEST_F(ManualClock, RemovedHandlerGetsNoMoreTicksAndANewRunStartsAtOnce) {
  Install();
  AdvanceTo(Deadline(4));
  ASSERT_EQ(recorder_.times.size(), 5u);
  clock_.Remove();
  AdvanceTo(Deadline(4) + milliseconds(1000));
  EXPECT_EQ(recorder_.times.size(), 5u);
  EXPECT_FALSE(clock_.installed());

  const TimePoint again = time_.Now();
  Install();
  ASSERT_EQ(recorder_.times.size(), 6u);  // tick 0 of the new run
  EXPECT_EQ(recorder_.times[5], again);
  AdvanceTo(again + TickClock::TickTime(1));
  EXPECT_EQ(recorder_.times.size(), 7u);
}

TEST_F(ManualClock, InstallCanStartAtALaterTickOfTheRun) {
  Install(1000);
  ASSERT_EQ(recorder_.times.size(), 1u);  // tick 1000 at once
  EXPECT_EQ(clock_.next_tick(), 1001u);
  // Tick 1001 follows one tick period after it: 1716421 ns from tick 1000
  // to tick 1001 (floor(1001 x 2048 x 10^9 / 1193180) - floor(1000 x ...)).
  AdvanceTo(start_ + nanoseconds(1716421) - nanoseconds(1));
  EXPECT_EQ(recorder_.times.size(), 1u);
  AdvanceTo(start_ + nanoseconds(1716421));
  EXPECT_EQ(recorder_.times.size(), 2u);
  EXPECT_EQ(clock_.next_tick(), 1002u);
}

// A tick handler that says a wait may be over wakes the program's waiter.
TEST_F(ManualClock, ATickThatAsksForItWakesTheWaitingProgram) {
  Install();
  bool waiting = false;
  bool done = false;
  std::condition_variable started;
  std::thread program([&] {
    interrupts_.Disable();
    interrupts_.WaitUntil([&] {
      waiting = true;
      started.notify_all();
      return recorder_.times.size() >= 3;
    });
    done = true;
    interrupts_.Enable();
  });
  started.wait(hold_, [&] { return waiting; });
  // The program sleeps now; only a tick's wake-up can get it going.
  AdvanceTo(Deadline(2));
  hold_.unlock();
  program.join();
  hold_.lock();
  EXPECT_TRUE(done);
  EXPECT_EQ(recorder_.times.size(), 3u);
}

// Ticks 0, period, 2 x period ... count (they end a wait); those between
// only count down, and QuietTicks says so, as the tone generator does.
class PeriodicHandler final : public TickHandler {
 public:
  PeriodicHandler(TickClock::Time& time, uint64_t period)
      : time_(time), period_(period) {}
  bool OnTick() override {
    const uint64_t tick = times.size();
    times.push_back(time_.Now());
    return tick % period_ == 0;
  }
  uint32_t QuietTicks() const override {
    // The ticks after the last one run, up to the next that counts.
    const uint64_t last = times.size() - 1;
    return static_cast<uint32_t>(period_ - 1 - last % period_);
  }
  std::vector<TimePoint> times;

 private:
  TickClock::Time& time_;
  uint64_t period_;
};

class QuietTicks : public ManualClock {
 protected:
  void InstallPeriodic(uint64_t first_tick = 0) {
    clock_.Install(periodic_, first_tick);
    time_.Settle(hold_);
  }
  PeriodicHandler periodic_{time_, 10};
};

TEST_F(QuietTicks, TheThreadSleepsFromOneTickThatCountsToTheNext) {
  InstallPeriodic();
  ASSERT_EQ(periodic_.times.size(), 1u);  // tick 0 at once
  for (uint64_t counting = 10; counting <= 100; counting += 10) {
    SCOPED_TRACE(counting);
    // Asleep until the next tick that counts, not the next tick.
    EXPECT_EQ(time_.deadlines.back(), Deadline(counting));
    AdvanceTo(Deadline(counting) - nanoseconds(1));
    EXPECT_EQ(periodic_.times.size(), counting - 9);
    AdvanceTo(Deadline(counting));
    // The quiet ticks ran just before it; it came at its own deadline.
    ASSERT_EQ(periodic_.times.size(), counting + 1);
    for (uint64_t k = counting - 9; k <= counting; ++k) {
      EXPECT_EQ(periodic_.times[k], Deadline(counting));
    }
  }
  // Every sleep of the run was for a tick that counts.
  for (const TimePoint& deadline : time_.deadlines) {
    if (deadline != TimePoint::max()) {
      bool counting = false;
      for (uint64_t k = 10; k <= 110; k += 10) {
        counting = counting || deadline == Deadline(k);
      }
      EXPECT_TRUE(counting) << (deadline - start_).count() << " ns";
    }
  }
}

// Held up past ticks 10, 20 and 30, the thread runs them and every tick
// before them at once; ticks 31 to 35 are due too, but quiet, and wait for
// tick 40 as ever.
TEST_F(QuietTicks, ALateThreadCatchesUpAndKeepsTheSchedule) {
  InstallPeriodic();
  AdvanceTo(Deadline(35));
  ASSERT_EQ(periodic_.times.size(), 31u);
  for (uint64_t k = 1; k <= 30; ++k) {
    EXPECT_EQ(periodic_.times[k], Deadline(35));
  }
  EXPECT_EQ(time_.deadlines.back(), Deadline(40));
  AdvanceTo(Deadline(40));
  ASSERT_EQ(periodic_.times.size(), 41u);
  EXPECT_EQ(periodic_.times[40], Deadline(40));
}

// A pause takes the clock's handler away between two ticks that count: the
// quiet ticks whose time has come run then, so that the run taken up again
// at next_tick() has neither lost nor gained a tick.
TEST_F(QuietTicks, RemovingRunsTheQuietTicksAlreadyDue) {
  InstallPeriodic();
  AdvanceTo(Deadline(6) + nanoseconds(1));
  ASSERT_EQ(periodic_.times.size(), 1u);  // ticks 1 to 6 wait for tick 10
  clock_.Remove();
  ASSERT_EQ(periodic_.times.size(), 7u);
  EXPECT_EQ(clock_.next_tick(), 7u);
  for (uint64_t k = 1; k <= 6; ++k) {
    EXPECT_EQ(periodic_.times[k], Deadline(6) + nanoseconds(1));
  }
  // Taken up again 1 s later at tick 7, which falls at once; tick 10, the
  // next that counts, three tick periods after it.
  AdvanceTo(Deadline(6) + milliseconds(1000));
  const TimePoint again = time_.Now();
  InstallPeriodic(7);
  ASSERT_EQ(periodic_.times.size(), 8u);
  EXPECT_EQ(periodic_.times[7], again);
  const TimePoint tick_10 =
      again + (TickClock::TickTime(10) - TickClock::TickTime(7));
  EXPECT_EQ(time_.deadlines.back(), tick_10);
  AdvanceTo(tick_10);
  ASSERT_EQ(periodic_.times.size(), 11u);
  EXPECT_EQ(periodic_.times[10], tick_10);
}

// The thread takes a moment to wake for a new run: the run counts from its
// first tick as the thread runs it, so that the first tick's sound is as
// long as every other's.
TEST_F(ManualClock, ARunCountsFromItsFirstTickAsTheThreadRunsIt) {
  clock_.Install(recorder_);
  const TimePoint woken = start_ + milliseconds(3);
  AdvanceTo(woken);
  ASSERT_EQ(recorder_.times.size(), 1u);
  EXPECT_EQ(recorder_.times[0], woken);
  AdvanceTo(woken + TickClock::TickTime(1) - nanoseconds(1));
  EXPECT_EQ(recorder_.times.size(), 1u);
  AdvanceTo(woken + TickClock::TickTime(1));
  ASSERT_EQ(recorder_.times.size(), 2u);
}

// A wait that wakes far later than it asked was stopped (SIGSTOP): the run
// goes on where it was, shifted by the stop, instead of catching up every
// tick at once; a long sleep between ticks that count is cut into checks,
// so a stop within it is found too.
TEST_F(QuietTicks, StoppedTimeIsNotCaughtUp) {
  InstallPeriodic();
  AdvanceTo(Deadline(10));
  ASSERT_EQ(periodic_.times.size(), 11u);
  // Stopped for 1 s before tick 20.
  const TimePoint continued = Deadline(20) + milliseconds(1000);
  AdvanceTo(continued);
  ASSERT_EQ(periodic_.times.size(), 21u) << "caught up instead of held";
  EXPECT_EQ(periodic_.times[20], continued);
  EXPECT_EQ(time_.deadlines.back(), Deadline(30) + milliseconds(1000));
  AdvanceTo(Deadline(30) + milliseconds(1000));
  ASSERT_EQ(periodic_.times.size(), 31u);
}

TEST_F(ManualClock, ALongSleepWakesToLookForAStop) {
  class Sparse final : public TickHandler {
   public:
    bool OnTick() override {
      ++ticks;
      return true;
    }
    // Two seconds' worth of ticks between those that count.
    uint32_t QuietTicks() const override { return 1164; }
    int ticks = 0;
  } sparse;
  clock_.Install(sparse);
  time_.Settle(hold_);
  ASSERT_EQ(sparse.ticks, 1);
  // Asleep for no more than 100 ms at a time.
  EXPECT_EQ(time_.deadlines.back(), start_ + milliseconds(100));
  // Stopped 1.5 s from 50 ms on: the check at 100 ms wakes at 1550 ms,
  // 1450 ms late, and the next tick that counts moves by as much.
  AdvanceTo(start_ + milliseconds(1550));
  EXPECT_EQ(sparse.ticks, 1);
  EXPECT_EQ(time_.deadlines.back(), start_ + milliseconds(1650));
  // Time going on from there as it does, the thread awake at each check.
  const TimePoint due = Deadline(1165) + milliseconds(1450);
  for (TimePoint now = start_ + milliseconds(1600); now < due;
       now += milliseconds(50)) {
    AdvanceTo(now);
  }
  AdvanceTo(due - nanoseconds(1));
  EXPECT_EQ(sparse.ticks, 1);
  AdvanceTo(Deadline(1165) + milliseconds(1450));
  EXPECT_EQ(sparse.ticks, 1166);
  clock_.Remove();
}

// On the steady clock itself: a late tick is the scheduler's, an early one
// would be the clock's, so only earliness is judged.
TEST(TickClock, OnTheSteadyClockNoTickComesBeforeItsDeadline) {
  RealTimeInterrupts interrupts;
  TickClock clock(interrupts);
  TickRecorder recorder(TickClock::SteadyTime());
  std::unique_lock<std::mutex> hold(interrupts.lock());
  const TimePoint before = std::chrono::steady_clock::now();
  clock.Install(recorder);
  interrupts.WaitUntil([&] { return recorder.times.size() >= 30; });
  clock.Remove();
  for (size_t k = 0; k < recorder.times.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(recorder.times[k], before + TickClock::TickTime(k));
  }
}

}  // namespace
}  // namespace zorvelin
