// The timer and speaker over one stream of samples: ticks fall at their exact
// sample positions, and what a tick writes to the speaker takes effect at
// that sample. The ideal synthesis is followed by the chosen speaker model.
// Shared by the live device and the file rendering.
#ifndef ZORVELIN_SOUND_SAMPLE_TIMER_H_
#define ZORVELIN_SOUND_SAMPLE_TIMER_H_

#include <cstddef>
#include <cstdint>

#include "sound/ports.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"
#include "sound/speaker_synth.h"

namespace zorvelin {

// Every call is made with the owning backend's interrupt lock held.
class SampleTimer {
 public:
  explicit SampleTimer(const SpeakerSettings& settings)
      : synth_(settings.level), model_(settings.model) {}

  // The speaker's control writes go to the synthesis; its samples are taken
  // here, through the model.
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

  // Fills `out` with the next `frames` samples as the model sounds them;
  // they must be final (final_frames).
  void Take(int16_t* out, size_t frames);
  // Whether the model filters the ideal wave at all.
  bool filtered() const { return !model_.ideal(); }
  // The ideal wave's next samples alone, for an output that runs the
  // model's sections itself, in the order they were taken.
  void TakeIdeal(int16_t* out, size_t frames) { synth_.Take(out, frames); }
  int64_t taken() const { return synth_.taken(); }
  int64_t final_frames() const { return synth_.final_frames(); }
  // The first sample from which the model's output stays silent (below
  // half a least significant bit, so 0 once rounded) until the speaker is
  // changed again: where the ideal wave falls silent, plus the model's ring.
  int64_t silent_from() const;
  // One past the last sample a render writes when it ends now: past the
  // last change to the speaker and past the model's ring.
  int64_t end_of_sound() const;
  // Moves the cursor on so that every sample before `end` is final.
  void FinalizeUntil(int64_t end) {
    synth_.AdvanceTo(end + SpeakerSynth::kLookahead);
  }

 private:
  int64_t NextTickSample() const;
  bool RunTick();

  SpeakerSynth synth_;
  SpeakerModelStage model_;
  TickHandler* handler_ = nullptr;
  int64_t run_start_ = 0;
  uint64_t next_tick_ = 0;
  bool in_tick_ = false;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SAMPLE_TIMER_H_
