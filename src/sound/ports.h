// The two pieces of PC hardware the tone generator drives: the speaker (the
// gate bits of the speaker control port and the timer's channel 2) and the
// timer interrupt that paces the notes (channel 0 at 2048 clock periods).
#ifndef ZORVELIN_SOUND_PORTS_H_
#define ZORVELIN_SOUND_PORTS_H_

#include <cstdint>
#include <mutex>

namespace zorvelin {

// The timer's input clock and the tick it gives while the generator runs.
inline constexpr uint32_t kTimerClockHz = 1193180;
inline constexpr uint32_t kTickClockPeriods = 2048;

// What the timer interrupt calls once per tick. The timer port calls it with
// its interrupt lock held, so a tick never overlaps an "interrupts disabled"
// section of the program.
class TickHandler {
 public:
  virtual void OnTick() = 0;

 protected:
  ~TickHandler() = default;
};

// The speaker: bits 0 and 1 of the speaker control port, and channel 2 of the
// timer whose square wave the speaker follows while the gate is on. Every
// call is made with the timer port's interrupt lock held.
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
  // (a live device plays with some latency). Called without the interrupt
  // lock; returns at once where there is no such latency.
  virtual void WaitUntilHeard() {}
};

// The timer interrupt: channel 0's rate and the handler it calls.
class TimerPort {
 public:
  virtual ~TimerPort() = default;

  // The lock that stands for the processor's interrupt flag: while it is
  // held no tick begins. The generator holds it for its "interrupts
  // disabled" steps; the tick source holds it while it calls OnTick.
  virtual std::mutex& InterruptLock() = 0;

  // Installs `handler` and sets channel 0 to 2048 periods: from now on
  // handler.OnTick() runs once per tick, the first tick beginning the run.
  // Called with the interrupt lock held.
  virtual void InstallTickSource(TickHandler& handler) = 0;
  // Puts the system's handler back at its usual rate. No tick of the removed
  // handler begins after this. Called with the interrupt lock held, possibly
  // from inside OnTick; harmless when nothing is installed.
  virtual void RemoveTickSource() = 0;
  // Every 32nd tick goes on to the system's own timer handler, which keeps
  // the system clock at its rate of 65536 periods. Called from OnTick.
  virtual void PassOnTick() {}

  // True for simulated time: ticks happen only when RunTick is called, which
  // the generator does while the program waits for it.
  virtual bool TicksOnlyWhileWaiting() const { return false; }
  // Advances simulated time by one tick, running the installed handler.
  // Called without the interrupt lock.
  virtual void RunTick() {}
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_PORTS_H_
