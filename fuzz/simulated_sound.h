// The tone generator on simulated time for the fuzz targets: a speaker that
// only checks what it is told, and the tests' simulated timer with a budget
// of ticks and events so that no input can make a run last long.
#ifndef ZORVELIN_FUZZ_SIMULATED_SOUND_H_
#define ZORVELIN_FUZZ_SIMULATED_SOUND_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sound/ports.h"
#include "sound/tone_generator.h"
#include "support/simulated_timer.h"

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

// The ports for one input. The timer is the tests' simulated one; after
// each tick it checks the input's budget.
struct SimulatedPorts {
  SimulatedPorts(uint32_t tick_budget, uint32_t event_budget) {
    timer.after_tick = [this, tick_budget, event_budget] {
      if (timer.ticks >= tick_budget || speaker.events() >= event_budget) {
        throw BudgetSpent{};
      }
    };
  }
  SimulatedPorts(const SimulatedPorts&) = delete;
  SimulatedPorts& operator=(const SimulatedPorts&) = delete;

  CheckingSpeaker speaker;
  testing::SimulatedTimer timer;
};

// The ports and the generator built on them.
struct SimulatedSound : SimulatedPorts {
  SimulatedSound(uint32_t tick_budget, uint32_t event_budget)
      : SimulatedPorts(tick_budget, event_budget), generator(speaker, timer) {}

  ToneGenerator generator;
};

}  // namespace zorvelin::fuzzing

#endif  // ZORVELIN_FUZZ_SIMULATED_SOUND_H_
