#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/timeline.h"
#include "sound/tone_generator.h"

namespace zorvelin {
namespace {

// The real generator on the recorder: events queued by hand, the timeline
// read back. A unit is 1.5 ticks, rounded down.
class Recorded : public ::testing::Test {
 protected:
  void Queue(uint8_t kind, uint16_t frequency_hz, uint16_t units) {
    ASSERT_EQ(generator_.QueueTone(kind, frequency_hz, units),
              QueueResult::kAccepted);
  }
  void PlayToTheEnd() {
    generator_.StartSound();
    generator_.WaitForEnd();
  }

  TimelineRecorder recorder_;
  ToneGenerator generator_{recorder_, recorder_};
};

// Each event is a stretch of its own ticks, the same count twice included
// (a legato pair of one note is two notes); the run ends where the last
// event does.
TEST_F(Recorded, EachEventIsAStretch) {
  Queue(1, 523, 87);  // 130 ticks at divisor 2281
  Queue(0, 0, 12);    // 18 ticks of the silence divisor
  Queue(1, 0, 200);   // a rest, 300 ticks
  Queue(1, 262, 10);  // 15 ticks at 4554
  Queue(1, 262, 3);   // 4 ticks at 4554
  PlayToTheEnd();
  const Timeline timeline = recorder_.Take();
  const std::vector<Stretch> expected = {
      {0, 130, 2281},  {130, 18, 18},  {148, 300, 18},
      {448, 15, 4554}, {463, 4, 4554},
  };
  EXPECT_EQ(timeline.stretches, expected);
  EXPECT_EQ(timeline.length_ticks, 467u);
}

// A second run begins where the first stopped: no time passes between.
TEST_F(Recorded, ASecondRunGoesOnWhereTheFirstStopped) {
  Queue(1, 523, 2);  // 3 ticks
  PlayToTheEnd();
  Queue(1, 262, 4);  // 6 ticks
  PlayToTheEnd();
  const std::vector<Stretch> expected = {{0, 3, 2281}, {3, 6, 4554}};
  const Timeline timeline = recorder_.Take();
  EXPECT_EQ(timeline.stretches, expected);
  EXPECT_EQ(timeline.length_ticks, 9u);
}

// StopSound in the middle of an event cuts its stretch at that tick.
TEST_F(Recorded, StoppingCutsTheStretchUnderWay) {
  Queue(1, 523, 100);  // 150 ticks
  Queue(1, 262, 100);
  generator_.StartSound();
  // The wait ends in the first event's last two ticks.
  generator_.WaitWhilePending();
  generator_.StopSound();
  const Timeline timeline = recorder_.Take();
  ASSERT_EQ(timeline.stretches.size(), 1u);
  EXPECT_EQ(timeline.stretches[0].divisor, 2281);
  EXPECT_EQ(timeline.stretches[0].ticks, timeline.length_ticks);
  EXPECT_GE(timeline.length_ticks, 148u);
  EXPECT_LT(timeline.length_ticks, 150u);
}

TEST(Timeline, NothingPlayedIsAnEmptyTimeline) {
  TimelineRecorder recorder;
  { ToneGenerator generator(recorder, recorder); }
  const Timeline timeline = recorder.Take();
  EXPECT_TRUE(timeline.stretches.empty());
  EXPECT_EQ(timeline.length_ticks, 0u);
}

TEST(Timeline, MidiNoteNames) {
  EXPECT_EQ(MidiNoteName(60), "C4");
  EXPECT_EQ(MidiNoteName(61), "C#4");
  EXPECT_EQ(MidiNoteName(0), "C-1");
  EXPECT_EQ(MidiNoteName(127), "G9");
}

TEST(Timeline, Utf8TextKeepsTextAndMarksTheRest) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string bad = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"frere.txt", "frere.txt"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},   // two bytes
      {"\xE2\x80\x94", "\xE2\x80\x94"},             // three
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},     // four
      {"caf\xE9", "caf" + bad},                     // Latin-1
      {"\xC0\xAF", bad + bad},                      // overlong
      {"\xED\xA0\x80", bad + bad + bad},            // surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // past 10FFFF
      {"\xE2\x80", bad + bad},                      // cut short
      {"a\tb\x7F"
       "c\xC2\x85",
       "a" + bad + "b" + bad + "c" + bad},  // controls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8Text(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace zorvelin
