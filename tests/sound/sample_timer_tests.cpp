// The sample timer: where tick k of a run falls in the stream of samples,
// and that what a tick writes to the speaker sounds from that sample on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/event_render.h"
#include "sound/sample_timer.h"
#include "sound/speaker_synth.h"

namespace zorvelin {
namespace {

using testing::EventStarts;
using testing::kBoundaryEvents;
using testing::kLevel;
using testing::kSilence;
using testing::Render;
using testing::Rendered;

TEST(TickSample, TicksFallAtRoundedExactSamplePositions) {
  struct Case {
    uint64_t tick;
    int64_t sample;
  };
  // k x 2048 x 48000 / 1193180 = k x 4915200 / 59659
  const Case cases[] = {
      {0, 0},           {1, 82},
      {2, 165},         {3, 247},
      {582, 47950},     {583, 48032},
      {1000, 82388},    {59659, 4915200},
      {65535, 5399313}, {59659000, 4915200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(TickSample(c.tick), c.sample);
  }
}

TEST(SampleTimer, EveryEventBoundaryFallsOnItsTickSample) {
  const Rendered sound = Render(kBoundaryEvents);
  const auto starts = EventStarts(kBoundaryEvents);
  const auto loud = [&](int64_t i) {
    return std::abs(sound.samples[static_cast<size_t>(i)]) >= kLevel / 2;
  };
  for (size_t i = 0; i < kBoundaryEvents.size(); ++i) {
    if (kBoundaryEvents[i].divisor == kSilence) {
      continue;
    }
    SCOPED_TRACE(i);
    const int64_t onset = starts[i];
    int64_t first_loud = onset - 10;
    while (first_loud < onset + 10 && !loud(first_loud)) {
      ++first_loud;
    }
    EXPECT_LE(std::abs(first_loud - onset), 1);
    const int64_t offset = starts[i + 1];
    int64_t last_loud = offset + 10;
    while (last_loud > offset - 10 && !loud(last_loud)) {
      --last_loud;
    }
    EXPECT_LE(std::abs(last_loud - offset), 1);
  }
}

}  // namespace
}  // namespace zorvelin
