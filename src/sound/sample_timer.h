// The timer and speaker over one stream of samples: ticks fall at their exact
// sample positions, and what a tick writes to the speaker takes effect at
// that sample. Shared by the live device and the file rendering.
#ifndef ZORVELIN_SOUND_SAMPLE_TIMER_H_
#define ZORVELIN_SOUND_SAMPLE_TIMER_H_

#include <cstdint>

#include "sound/ports.h"
#include "sound/speaker_synth.h"

namespace zorvelin {

// Every call is made with the owning backend's interrupt lock held.
class SampleTimer {
 public:
  // `level` is the speaker's, as SpeakerSynth takes it.
  explicit SampleTimer(double level = 1.0) : synth_(level) {}

  SpeakerSynth& synth() { return synth_; }

  // A run starts at the synthesis cursor: its tick k falls TickSample(k)
  // samples later.
  void Install(TickHandler& handler);
  void Remove();
  TickHandler* handler() const { return handler_; }
  uint64_t next_tick() const { return next_tick_; }
  // True while a tick handler runs.
  bool in_tick() const { return in_tick_; }

  // Runs every tick that falls before `sample`, the synthesis following up
  // to each, and moves the cursor to `sample`. True when one of the ticks
  // asked for a waiting program to be woken.
  bool RenderUntil(int64_t sample);
  // Simulated time: moves the cursor to the next tick and runs it, leaving
  // the cursor there. False when no tick source is installed.
  bool RunNextTick();
  // Simulated time's TimerPort::WaitUntil: runs ticks until `done` holds,
  // calling `after_tick` after each one.
  template <typename Done, typename AfterTick>
  void RunTicksUntil(Done done, AfterTick after_tick) {
    while (!done() && RunNextTick()) {
      after_tick();
    }
  }

 private:
  int64_t NextTickSample() const;
  bool RunTick();

  SpeakerSynth synth_;
  TickHandler* handler_ = nullptr;
  int64_t run_start_ = 0;
  uint64_t next_tick_ = 0;
  bool in_tick_ = false;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SAMPLE_TIMER_H_
