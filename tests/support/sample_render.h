// The machine's sound model rendered in the test's own memory: a speaker and
// a timer port over one SampleTimer in simulated time, as a render to a file
// drives it, with the samples kept instead of written. No platform code
// behind it.
#ifndef ZORVELIN_TESTS_SUPPORT_SAMPLE_RENDER_H_
#define ZORVELIN_TESTS_SUPPORT_SAMPLE_RENDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "sound/ports.h"
#include "sound/sample_timer.h"
#include "sound/speaker_settings.h"
#include "sound/speaker_synth.h"
#include "support/sound_events.h"

namespace zorvelin::testing {

class SampleRender final : public SpeakerPort, public TimerPort {
 public:
  // The ideal speaker at the full level, or the speaker `settings` sets.
  SampleRender() : SampleRender(SpeakerSettings{1.0, IdealSpeakerModel()}) {}
  explicit SampleRender(const SpeakerSettings& settings) : timer_(settings) {}

  SpeakerPort& speaker() { return *this; }
  TimerPort& timer() { return *this; }

  void SetGate(bool on) override { timer_.synth().SetGate(on); }
  void SetSquareWaveMode() override { timer_.synth().SetSquareWaveMode(); }
  void SetDivisor(uint16_t divisor) override {
    timer_.synth().SetDivisor(divisor);
  }

  void DisableInterrupts() override { lock_.lock(); }
  void EnableInterrupts() override { lock_.unlock(); }
  void InstallTickSource(TickHandler& handler) override {
    timer_.Install(handler);
  }
  void RemoveTickSource() override { timer_.Remove(); }
  // The ticks run here; the final samples are taken in blocks on the way,
  // as a render to a file takes them.
  void WaitUntil(const std::function<bool()>& done) override {
    timer_.RunTicksUntil(done, [this] {
      if (timer_.final_frames() >= kBlockFrames) {
        Take(static_cast<size_t>(kBlockFrames));
      }
    });
  }

  // Every sample up to where the last change to the speaker has rung out,
  // through the model, as a render to a file ends.
  std::vector<int16_t> Finish() {
    std::lock_guard<std::mutex> interrupts_disabled(lock_);
    const int64_t end = timer_.end_of_sound();
    timer_.FinalizeUntil(end);
    Take(static_cast<size_t>(end - timer_.taken()));
    return std::move(samples_);
  }

 private:
  static constexpr int64_t kBlockFrames = 8192;

  void Take(size_t frames) {
    const size_t at = samples_.size();
    samples_.resize(at + frames);
    timer_.Take(samples_.data() + at, frames);
  }

  std::mutex lock_;
  SampleTimer timer_;
  std::vector<int16_t> samples_;
};

// The samples of `events` played from the start of the stream: the first
// run starts at SpeakerSynth::kLeadIn.
inline std::vector<int16_t> RenderSamples(const std::vector<Event>& events) {
  SampleRender render;
  {
    EventPlayer player(render, events);
    player.Start();
    player.WaitForEnd();
  }
  return render.Finish();
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_SAMPLE_RENDER_H_
