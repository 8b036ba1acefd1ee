// The boot tune line of a timeline worked out by hand: each stretch's end
// in milliseconds (ticks of 2048 / 1193180 s), rounded from the start, so
// no error builds up.
#include <gtest/gtest.h>

#include <string>

#include "sound/boot_tune_writer.h"
#include "sound/timeline.h"

namespace zorvelin {
namespace {

uint16_t Hz(uint16_t divisor) {
  return static_cast<uint16_t>(1193180 / divisor);
}

TEST(BootTuneWriter, TheLineOfAHandWorkedTimeline) {
  Timeline timeline;
  // 130 ticks end at 223.13 ms, 148 at 254.03, 448 at 768.95, 449 at
  // 770.67 (a stretch of 1.7 ms); the silence divisor and a stopped speaker
  // both give 0.
  timeline.stretches = {
      {0, 130, 2281}, {130, 18, 18}, {148, 300, 0}, {448, 1, 4554}};
  timeline.length_ticks = 449;
  EXPECT_EQ(BootTune(timeline, &Hz), "60000 523 223 0 31 0 515 262 2\n");
  EXPECT_TRUE(BootTune(timeline, &Hz).starts_with(BootTuneStart()));
}

TEST(BootTuneWriter, AnEmptyTimelineIsTheTempoAlone) {
  EXPECT_EQ(BootTune(Timeline{}, &Hz), "60000\n");
}

}  // namespace
}  // namespace zorvelin
