// A stand-in for the tone generator in the sound tests: it plays a list of
// events (a divisor held for a number of ticks) through a speaker and a
// timer port the way the generator drives them.
#ifndef ZORVELIN_TESTS_SUPPORT_SOUND_EVENTS_H_
#define ZORVELIN_TESTS_SUPPORT_SOUND_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sound/ports.h"

namespace zorvelin::testing {

struct Event {
  uint16_t ticks;
  uint16_t divisor;
};

// Starts the wave like StartSound, gives each event its ticks and its
// divisor at its first tick, and stops like the generator after the last
// one: gate off and timer back at the next tick.
class EventPlayer final : public TickHandler {
 public:
  EventPlayer(SpeakerPort& speaker, TimerPort& timer, std::vector<Event> events)
      : speaker_(speaker), timer_(timer), events_(std::move(events)) {}
  // On the ports of anything that has them, a sound backend for one.
  template <typename Ports>
  EventPlayer(Ports& ports, std::vector<Event> events)
      : EventPlayer(ports.speaker(), ports.timer(), std::move(events)) {}
  ~EventPlayer() { Stop(); }

  // Both run `also` with the lock still held, to look at the backend at
  // that very moment.
  template <typename Also = void (*)()>
  void Start(Also also = [] {}) {
    InterruptsDisabled interrupts_disabled(timer_);
    timer_.InstallTickSource(*this);
    speaker_.SetSquareWaveMode();
    speaker_.SetGate(true);
    running_ = true;
    also();
  }
  // What StopSound does to the ports, from the program's side.
  template <typename Also = void (*)()>
  void Stop(Also also = [] {}) {
    InterruptsDisabled interrupts_disabled(timer_);
    if (running_) {
      speaker_.SetGate(false);
      timer_.RemoveTickSource();
      running_ = false;
    }
    also();
  }
  // Until the player has stopped by itself, as the timer port waits: ticks
  // run here in simulated time, elsewhere this sleeps.
  void WaitForEnd() {
    InterruptsDisabled interrupts_disabled(timer_);
    timer_.WaitUntil([this] { return !running_; });
  }
  bool running() {
    InterruptsDisabled interrupts_disabled(timer_);
    return running_;
  }
  uint64_t ticks_run() {
    InterruptsDisabled interrupts_disabled(timer_);
    return ticks_run_;
  }

  bool OnTick() override {
    ++ticks_run_;
    if (remaining_ != 0 && --remaining_ != 0) {
      return false;
    }
    if (next_ == events_.size()) {
      speaker_.SetGate(false);
      running_ = false;
      timer_.RemoveTickSource();
      return true;
    }
    remaining_ = events_[next_].ticks;
    speaker_.SetDivisor(events_[next_].divisor);
    ++next_;
    return false;
  }

 private:
  SpeakerPort& speaker_;
  TimerPort& timer_;
  std::vector<Event> events_;
  size_t next_ = 0;
  uint32_t remaining_ = 0;
  uint64_t ticks_run_ = 0;
  bool running_ = false;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_SOUND_EVENTS_H_
