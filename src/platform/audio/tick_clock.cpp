#include "platform/audio/tick_clock.h"

namespace zorvelin {

TickClock::TickClock(std::mutex& interrupt_lock)
    : interrupt_lock_(interrupt_lock), thread_([this] { Run(); }) {}

TickClock::~TickClock() {
  {
    std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
    quit_ = true;
    handler_ = nullptr;
  }
  wake_.notify_all();
  thread_.join();
}

void TickClock::Install(TickHandler& handler, uint64_t first_tick) {
  handler_ = &handler;
  next_tick_ = first_tick;
  run_start_ = std::chrono::steady_clock::now() - TickTime(first_tick);
  wake_.notify_all();
}

void TickClock::Remove() {
  handler_ = nullptr;
  wake_.notify_all();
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

void TickClock::Run() {
  std::unique_lock<std::mutex> interrupts_disabled(interrupt_lock_);
  while (!quit_) {
    if (handler_ == nullptr) {
      wake_.wait(interrupts_disabled);
      continue;
    }
    const auto deadline = run_start_ + TickTime(next_tick_);
    if (std::chrono::steady_clock::now() < deadline) {
      // Woken early (a new run, a removal, the end): look again.
      wake_.wait_until(interrupts_disabled, deadline);
      continue;
    }
    ++next_tick_;
    handler_->OnTick();
  }
}

}  // namespace zorvelin
