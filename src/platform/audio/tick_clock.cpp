#include "platform/audio/tick_clock.h"

#include <algorithm>

namespace zorvelin {

namespace {

// A wait that wakes this much later than it asked to was stopped meanwhile
// (SIGSTOP, a debugger, a frozen cgroup): a scheduler is never that late.
constexpr auto kStopTolerance = std::chrono::milliseconds(200);
// How often a long wait wakes to see whether it was stopped: the stop is
// found to within this, and the note it fell in is short by no more.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

class SteadyClockTime final : public TickClock::Time {
 public:
  TickClock::TimePoint Now() override {
    return std::chrono::steady_clock::now();
  }
  void SleepUntil(std::unique_lock<std::mutex>& lock,
                  std::condition_variable& wake,
                  TickClock::TimePoint deadline) override {
    if (deadline == TickClock::TimePoint::max()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, deadline);
    }
  }
};

}  // namespace

TickClock::Time& TickClock::SteadyTime() {
  static SteadyClockTime time;
  return time;
}

TickClock::TickClock(RealTimeInterrupts& interrupts, Time& time)
    : interrupts_(interrupts), time_(time), thread_([this] { Run(); }) {}

TickClock::~TickClock() {
  {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    quit_ = true;
    handler_ = nullptr;
  }
  wake_.notify_all();
  thread_.join();
}

void TickClock::Install(TickHandler& handler, uint64_t first_tick) {
  handler_ = &handler;
  next_tick_ = first_tick;
  quiet_ = 0;
  run_start_ = time_.Now() - TickTime(first_tick);
  // The run's time counts from its first tick as the thread runs it: the
  // time the thread takes to wake is not taken from the first tick's
  // sound.
  starting_ = true;
  wake_.notify_all();
}

void TickClock::Remove() {
  // Removed from outside a tick (a pause, a stop), the quiet ticks already
  // due are run first; from inside one they have all run.
  if (handler_ != nullptr && !in_tick_) {
    const TimePoint now = time_.Now();
    while (handler_ != nullptr && quiet_ > 0 &&
           run_start_ + TickTime(next_tick_) <= now) {
      --quiet_;
      RunTick();
    }
  }
  handler_ = nullptr;
  quiet_ = 0;
  wake_.notify_all();
  interrupts_.Wake();
}

std::chrono::nanoseconds TickClock::TickTime(uint64_t k) {
  // k x 2048 x 10^9 / 1193180 without overflow: whole seconds' worth of
  // ticks first, then the rest, which stays below 2^62.
  constexpr uint64_t kNanosPerTickNumerator =
      uint64_t{kTickClockPeriods} * 1'000'000'000;
  const uint64_t whole = k / kTimerClockHz;
  const uint64_t rest = k % kTimerClockHz;
  return std::chrono::nanoseconds(
      static_cast<int64_t>(whole * kNanosPerTickNumerator +
                           rest * kNanosPerTickNumerator / kTimerClockHz));
}

bool TickClock::RunTick() {
  ++next_tick_;
  in_tick_ = true;
  const bool wake = handler_->OnTick();
  in_tick_ = false;
  return wake;
}

void TickClock::Run() {
  std::unique_lock<std::mutex> interrupts_disabled(interrupts_.lock());
  while (!quit_) {
    if (handler_ == nullptr) {
      time_.SleepUntil(interrupts_disabled, wake_, TimePoint::max());
      continue;
    }
    if (starting_) {
      starting_ = false;
      run_start_ = time_.Now() - TickTime(next_tick_);
    }
    // The next tick that counts; the quiet ones before it change nothing
    // that anyone could see before then.
    const auto deadline = run_start_ + TickTime(next_tick_ + quiet_);
    const TimePoint now = time_.Now();
    if (now < deadline) {
      // Woken early (a new run, a removal, the end): look again.
      const TimePoint asked = std::min(deadline, now + kStopCheck);
      time_.SleepUntil(interrupts_disabled, wake_, asked);
      // Stopped time is nobody's: the run goes on where it was.
      if (const auto late = time_.Now() - asked;
          late > kStopTolerance && handler_ != nullptr && !starting_) {
        run_start_ += late;
      }
      continue;
    }
    if (now - deadline > kStopTolerance) {
      // Stopped while it ran a tick or made for its sleep.
      run_start_ += now - deadline;
    }
    bool wake = false;
    for (; quiet_ > 0 && handler_ != nullptr; --quiet_) {
      wake = RunTick() || wake;
    }
    if (handler_ != nullptr) {
      wake = RunTick() || wake;
    }
    if (wake) {
      interrupts_.Wake();
    }
    quiet_ = handler_ != nullptr ? handler_->QuietTicks() : 0;
  }
}

}  // namespace zorvelin
