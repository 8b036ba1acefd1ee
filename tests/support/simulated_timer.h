// Simulated time for the tests and the fuzz targets: a timer port whose ticks
// run only when the program waits (or the test calls Tick), so every step of
// the tone generator happens at a known tick. No platform code behind it.
#ifndef ZORVELIN_TESTS_SUPPORT_SIMULATED_TIMER_H_
#define ZORVELIN_TESTS_SUPPORT_SIMULATED_TIMER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "sound/ports.h"

namespace zorvelin::testing {

class SimulatedTimer final : public TimerPort {
 public:
  // Called with interrupts disabled around every tick the timer runs,
  // whether a wait or the test asked for it. `after_tick` may throw to end
  // a wait (the fuzz targets' budget).
  std::function<void()> before_tick;
  std::function<void()> after_tick;

  void DisableInterrupts() override { lock_.lock(); }
  void EnableInterrupts() override { lock_.unlock(); }
  void InstallTickSource(TickHandler& handler) override {
    handler_ = &handler;
    installs.push_back(ticks);
  }
  void RemoveTickSource() override {
    if (handler_ != nullptr) {
      removals.push_back(ticks);
    }
    handler_ = nullptr;
    ++removal_calls;
  }
  void PassOnTick() override { pass_ons.push_back(ticks); }
  void WaitUntil(const std::function<bool()>& done) override {
    while (!done()) {
      // A wait that needs a tick while nothing is installed would never end
      // on a real timer either.
      if (handler_ == nullptr) {
        throw std::logic_error("a wait needs a tick with no tick source");
      }
      TickLocked();
    }
  }

  // One timer interrupt from outside, with interrupts enabled. While nothing
  // is installed the system's own handler takes it: false, and the
  // generator sees nothing.
  bool Tick() {
    std::lock_guard<std::mutex> interrupts_disabled(lock_);
    if (handler_ == nullptr) {
      return false;
    }
    TickLocked();
    return true;
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) {
      Tick();
    }
  }
  bool installed() const { return handler_ != nullptr; }
  TickHandler* handler() const { return handler_; }

  // Ticks the installed handlers have run, from 0, and at which of them the
  // timer was installed, removed and passed a tick on.
  uint64_t ticks = 0;
  int removal_calls = 0;
  std::vector<uint64_t> installs, removals, pass_ons;

 private:
  void TickLocked() {
    if (before_tick) {
      before_tick();
    }
    handler_->OnTick();
    ++ticks;
    if (after_tick) {
      after_tick();
    }
  }

  std::mutex lock_;
  TickHandler* handler_ = nullptr;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_SIMULATED_TIMER_H_
