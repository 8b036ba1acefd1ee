// What the sound tests render and look at: events played from the start of
// the stream into memory, where each of them begins, and the wave's level.
#ifndef ZORVELIN_TESTS_SOUND_EVENT_RENDER_H_
#define ZORVELIN_TESTS_SOUND_EVENT_RENDER_H_

#include <cstdint>
#include <vector>

#include "sound/speaker_synth.h"
#include "support/sample_analysis.h"
#include "support/sample_render.h"
#include "support/sound_events.h"

namespace zorvelin::testing {

inline constexpr int64_t kRunStart = SpeakerSynth::kLeadIn;
inline constexpr uint16_t kSilence = 18;
// The wave's amplitude in sample steps.
inline const double kLevel = SpeakerSynth::kAmplitude * 32768;

inline double ExpectedHz(uint16_t divisor) { return 1193180.0 / divisor; }

struct Rendered {
  std::vector<int16_t> samples;
};

// Renders `events` from the start of the stream.
inline Rendered Render(const std::vector<Event>& events) {
  return {RenderSamples(events)};
}

// Where each event begins, and after them the tick that stops the run.
inline std::vector<int64_t> EventStarts(const std::vector<Event>& events) {
  std::vector<int64_t> starts;
  uint64_t tick = 0;
  for (const Event& e : events) {
    starts.push_back(TickPosition(kRunStart, tick));
    tick += e.ticks;
  }
  starts.push_back(TickPosition(kRunStart, tick));
  return starts;
}

// Tones of 512 to 4096 clocks' period last whole periods in every tick, and
// so each ends at an edge of its wave.
inline const std::vector<Event> kBoundaryEvents = {
    {20, kSilence}, {7, 2048},     {3, kSilence},  {13, 1024},    {1, kSilence},
    {2, 4096},      {5, kSilence}, {11, 512},      {4, kSilence}, {1, 2048},
    {9, kSilence},  {3, 4096},     {40, kSilence},
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SOUND_EVENT_RENDER_H_
