// The two pieces of PC hardware the tone generator drives: the speaker (the
// gate bits of the speaker control port and the timer's channel 2) and the
// timer interrupt that paces the notes (channel 0 at 2048 clock periods).
#ifndef ZORVELIN_SOUND_PORTS_H_
#define ZORVELIN_SOUND_PORTS_H_

#include <cstdint>
#include <functional>

namespace zorvelin {

// The timer's input clock and the tick it gives while the generator runs.
inline constexpr uint32_t kTimerClockHz = 1193180;
inline constexpr uint32_t kTickClockPeriods = 2048;

// What the timer interrupt calls once per tick. The timer port calls it with
// interrupts disabled, so a tick never overlaps an "interrupts disabled"
// section of the program.
class TickHandler {
 public:
  // Returns true when the tick may have ended a wait of the program (the
  // timer port then wakes the waiter); false lets a real-time port leave a
  // sleeping program asleep.
  virtual bool OnTick() = 0;
  // How many of the coming ticks will change nothing but the handler's own
  // counts: not the speaker, nothing a program waits for, and no tick passed
  // on. A real-time port may leave those ticks to run, in order, just before
  // the next tick that counts, and sleep until that one's time. Called with
  // interrupts disabled; 0 has every tick run at its own time.
  virtual uint32_t QuietTicks() const { return 0; }

 protected:
  ~TickHandler() = default;
};

// The speaker: bits 0 and 1 of the speaker control port, and channel 2 of the
// timer whose square wave the speaker follows while the gate is on. Every
// call is made with interrupts disabled.
class SpeakerPort {
 public:
  virtual ~SpeakerPort() = default;

  // Gate on lets channel 2's wave through to the speaker; off silences it.
  virtual void SetGate(bool on) = 0;
  // Control byte 0xB6: channel 2 in square-wave mode with two-byte counts.
  // The wave stands still until the next count is written.
  virtual void SetSquareWaveMode() = 0;
  // A new count for channel 2, low byte then high byte: the wave changes
  // pitch without going off and without losing its phase.
  virtual void SetDivisor(uint16_t divisor) = 0;

  // Blocks until the listener has heard everything the speaker did so far
  // (a live device plays with some latency). Called with interrupts
  // enabled; returns at once where there is no such latency.
  virtual void WaitUntilHeard() {}
};

// The timer interrupt: channel 0's rate, the handler it calls, and the
// processor's interrupt flag that keeps ticks out of the program's critical
// steps. Where the ticks come from is the port's business: a real-time port
// runs them on its own thread, a simulated one runs them inside WaitUntil.
class TimerPort {
 public:
  virtual ~TimerPort() = default;

  // The interrupt flag: between the two no tick begins. Not nested.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // Installs `handler` and sets channel 0 to 2048 periods: from now on
  // handler.OnTick() runs once per tick, the first tick beginning the run.
  // Called with interrupts disabled.
  virtual void InstallTickSource(TickHandler& handler) = 0;
  // Puts the system's handler back at its usual rate, and wakes a waiting
  // program. No tick of the removed handler begins after this. Called with
  // interrupts disabled, possibly from inside OnTick; harmless when nothing
  // is installed.
  virtual void RemoveTickSource() = 0;
  // Every 32nd tick goes on to the system's own timer handler, which keeps
  // the system clock at its rate of 65536 periods. Called from OnTick.
  virtual void PassOnTick() {}

  // Called with interrupts disabled, and returns with them disabled once
  // `done` holds; `done` is always looked at with interrupts disabled, and
  // ticks run meanwhile. Real time sleeps until a tick that returned true
  // or a removal; simulated time runs the ticks itself, one at a time,
  // until `done` holds, so a simulated wait is the only time that passes.
  virtual void WaitUntil(const std::function<bool()>& done) = 0;
};

// Interrupts disabled for a scope, as CLI ... STI around a critical step.
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(TimerPort& timer) : timer_(timer) {
    timer_.DisableInterrupts();
  }
  ~InterruptsDisabled() { timer_.EnableInterrupts(); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  TimerPort& timer_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_PORTS_H_
