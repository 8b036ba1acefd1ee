/*
 * Advances the synthesis to each tick's sample before calling the handler, so its speaker writes
 * land there, and later draws the samples out through the model.
 */
#include "sound/sample_timer.h"

#include <algorithm>

namespace zorvelin {

void SampleTimer::Install(TickHandler& handler) {
  handler_ = &handler;
  run_start_ = synth_.cursor();
  next_tick_ = 0;
}

void SampleTimer::Remove() { handler_ = nullptr; }

int64_t SampleTimer::NextTickSample() const {
  return run_start_ + TickSample(next_tick_);
}

bool SampleTimer::RunTick() {
  // Counted before the call, so a handler that installs a new run from inside OnTick keeps its
  // count of 0.
  ++next_tick_;
  in_tick_ = true;
  const bool wake = handler_->OnTick();
  in_tick_ = false;
  return wake;
}

bool SampleTimer::RenderUntil(int64_t sample) {
  bool wake = false;
  // Looked at again for each tick, since OnTick may remove the handler.
  while (handler_ != nullptr) {
    const int64_t tick_sample = NextTickSample();
    if (tick_sample >= sample) {
      break;
    }
    synth_.AdvanceTo(tick_sample);
    // RunTick stands first: after an earlier wake, `||` would otherwise skip it.
    wake = RunTick() || wake;
  }
  synth_.AdvanceTo(sample);
  return wake;
}

bool SampleTimer::RunNextTick() {
  if (handler_ == nullptr) {
    return false;
  }
  synth_.AdvanceTo(NextTickSample());
  RunTick();
  return true;
}

void SampleTimer::Take(int16_t* out, size_t frames) {
  synth_.Take(out, frames);
  model_.Process(out, frames);
}

int64_t SampleTimer::silent_from() const {
  return synth_.silent_from() + model_.ring_samples();
}

int64_t SampleTimer::end_of_sound() const {
  // The last change to the speaker rings out over the next samples of the
  // ideal wave; a filtered model rings on after it.
  const int64_t ideal_end = synth_.cursor() + SpeakerSynth::kLookahead + 1;
  if (model_.ideal()) {
    return ideal_end;
  }
  // With silence from 1000, a ring of 500 and the cursor at 5000, ideal_end wins.
  return std::max(ideal_end, synth_.silent_from() + model_.ring_samples());
}

}  // namespace zorvelin
