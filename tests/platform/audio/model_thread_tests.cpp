// The speaker model's thread: what it writes is what the stage gives on the
// render's own thread, chunk for chunk and in order, written on the render's
// thread, however the chunks are sized and however slow the writing is.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/model_thread.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {
namespace {

// A resonance at 1 kHz of Q 5 (the audio EQ cookbook's band-pass), which
// rings across the chunks' edges.
SpeakerModel Ringing() {
  const double w = 2 * std::numbers::pi * 1000 / 48000;
  const double alpha = std::sin(w) / (2 * 5.0);
  const double a0 = 1 + alpha;
  const FilterSection section{alpha / a0, 0, -alpha / a0, -2 * std::cos(w) / a0,
                              (1 - alpha) / a0};
  return {"ringing", {section, section}, 2.0, 0, 0};
}

// A square wave of changing period with rests.
std::vector<int16_t> Wave(size_t frames) {
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) {
    const size_t period = 20 + (i / 5000) % 7 * 13;
    samples[i] = (i / 20000) % 3 == 2        ? 0
                 : (i % period) < period / 2 ? int16_t{9000}
                                             : int16_t{-9000};
  }
  return samples;
}

TEST(ModelThread, WritesWhatTheStageGivesInOrderOnTheRendersThread) {
  const SpeakerModel model = Ringing();
  const std::vector<int16_t> wave = Wave(400000);
  std::vector<int16_t> expected = wave;
  SpeakerModelStage(model).Process(expected.data(), expected.size());

  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // the chunks' sizes, in turn
    bool slow_writes;
  };
  const Case cases[] = {
      {"the render's chunks", {8192}, false},
      {"odd sizes and empty chunks", {1, 0, 4097, 255, 30000, 3}, false},
      // The thread fills every chunk and waits for the writes.
      {"writes slower than the filter", {8192, 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerModelStage stage(model);
    std::vector<int16_t> written;
    bool elsewhere = false;
    const std::thread::id render_thread = std::this_thread::get_id();
    {
      ModelThread thread(stage, [&](const int16_t* samples, size_t frames) {
        elsewhere = elsewhere || std::this_thread::get_id() != render_thread;
        if (c.slow_writes && written.size() % 3 == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        written.insert(written.end(), samples, samples + frames);
      });
      size_t at = 0;
      for (size_t turn = 0; at < wave.size(); ++turn) {
        const size_t size =
            std::min(c.sizes[turn % c.sizes.size()], wave.size() - at);
        std::vector<int16_t>& chunk = thread.Next();
        ASSERT_TRUE(chunk.empty());
        chunk.assign(wave.begin() + static_cast<ptrdiff_t>(at),
                     wave.begin() + static_cast<ptrdiff_t>(at + size));
        thread.Hand();
        at += size;
      }
      thread.Drain();
    }
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
  }
}

// A render that ends without draining (abandoned, or failed) ends the thread
// with chunks still in it; nothing more is written.
TEST(ModelThread, EndsWithChunksStillHandedOver) {
  const SpeakerModel model = Ringing();
  SpeakerModelStage stage(model);
  size_t writes = 0;
  {
    ModelThread thread(stage, [&](const int16_t*, size_t) { ++writes; });
    for (int i = 0; i < 6; ++i) {
      std::vector<int16_t>& chunk = thread.Next();
      chunk = Wave(50000);
      thread.Hand();
    }
  }
  EXPECT_LT(writes, 6u);
}

}  // namespace
}  // namespace zorvelin
