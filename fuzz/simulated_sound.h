// The tone generator on simulated time for the fuzz targets: a speaker that
// only checks what it is told, and a timer whose ticks run only while the
// program waits, with a budget of ticks and events so that no input can make
// a run last long.
#ifndef ZORVELIN_FUZZ_SIMULATED_SOUND_H_
#define ZORVELIN_FUZZ_SIMULATED_SOUND_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sound/ports.h"
#include "sound/tone_generator.h"

namespace zorvelin::fuzzing {

// Thrown out of a wait once the input has used up its budget. Nothing in the
// program catches it, so it unwinds the whole run.
struct BudgetSpent {};

// Stops the fuzz run with a message: a broken rule the sanitizers cannot see.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

class CheckingSpeaker final : public SpeakerPort {
 public:
  void SetGate(bool on) override { gate_on_ = on; }
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t divisor) override {
    // Events carry either the silence divisor or 1193180 / f for a frequency
    // the queue accepted (37 to 32767 Hz).
    if (divisor != ToneGenerator::kSilenceDivisor &&
        (divisor < kTimerClockHz / 32767 || divisor > kTimerClockHz / 37)) {
      Fail("the speaker was given a divisor no event can hold");
    }
    ++events_;
  }
  uint32_t events() const { return events_; }
  bool gate_on() const { return gate_on_; }

 private:
  uint32_t events_ = 0;
  bool gate_on_ = false;
};

class BudgetTimer final : public TimerPort {
 public:
  BudgetTimer(const CheckingSpeaker& speaker, uint32_t tick_budget,
              uint32_t event_budget)
      : speaker_(speaker),
        tick_budget_(tick_budget),
        event_budget_(event_budget) {}

  std::mutex& InterruptLock() override { return lock_; }
  void InstallTickSource(TickHandler& handler) override { handler_ = &handler; }
  void RemoveTickSource() override { handler_ = nullptr; }
  bool TicksOnlyWhileWaiting() const override { return true; }

  void RunTick() override {
    {
      std::lock_guard<std::mutex> interrupts_disabled(lock_);
      // A wait that asks for a tick while no tick source is installed could
      // never end on a real timer either.
      if (handler_ == nullptr) {
        Fail("a wait asked for a tick with no tick source installed");
      }
      handler_->OnTick();
      ++ticks_;
    }
    if (ticks_ >= tick_budget_ || speaker_.events() >= event_budget_) {
      throw BudgetSpent{};
    }
  }

  uint64_t ticks() const { return ticks_; }

 private:
  const CheckingSpeaker& speaker_;
  uint32_t tick_budget_;
  uint32_t event_budget_;
  std::mutex lock_;
  TickHandler* handler_ = nullptr;
  uint64_t ticks_ = 0;
};

// The ports and the generator built on them, for one input.
struct SimulatedSound {
  SimulatedSound(uint32_t tick_budget, uint32_t event_budget)
      : timer(speaker, tick_budget, event_budget), generator(speaker, timer) {}

  CheckingSpeaker speaker;
  BudgetTimer timer;
  ToneGenerator generator;
};

}  // namespace zorvelin::fuzzing

#endif  // ZORVELIN_FUZZ_SIMULATED_SOUND_H_
