// The speaker model's threads: what they filter is what the whole model's
// stage gives on one thread, chunk for chunk and in order, written on the
// render's thread, for models of one section and of two parts, on one
// thread or two, however the chunks are sized and however slow the writing
// is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/model_thread.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {
namespace {

constexpr double kRate = 48000;

// Second-order sections of the audio EQ cookbook, normalised so that a0 is
// 1: a band-pass around `hz` of quality `q`, or a low- or high-pass.
enum class Kind { kBand, kLow, kHigh };
FilterSection Section(Kind kind, double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  FilterSection s{0, 0, 0, -2 * c / a0, (1 - alpha) / a0};
  switch (kind) {
    case Kind::kBand:
      s.b0 = alpha / a0;
      s.b2 = -alpha / a0;
      break;
    case Kind::kLow:
      s.b0 = s.b2 = (1 - c) / 2 / a0;
      s.b1 = (1 - c) / a0;
      break;
    case Kind::kHigh:
      s.b0 = s.b2 = (1 + c) / 2 / a0;
      s.b1 = -(1 + c) / a0;
      break;
  }
  return s;
}

// Models of one section (one part), two (two parts of one), four (two of
// two), five (two and three), seven (three and four, whose groups of four
// are not the whole model's) and nine (four and five), each with a gain,
// ringing across the chunks' edges.
std::vector<SpeakerModel> Models() {
  const FilterSection band = Section(Kind::kBand, 1000, 5);
  const FilterSection high = Section(Kind::kHigh, 120, 0.7);
  const FilterSection low = Section(Kind::kLow, 4300, 0.7);
  return {
      {"one", {band}, 2.0, 0, 0},
      {"two", {high, low}, 1.1, 0, 0},
      {"four", {high, high, low, low}, 1.3, 0, 0},
      {"five", {high, band, low, high, low}, 1.0, 0, 0},
      {"seven", {high, high, band, low, low, band, low}, 0.9, 0, 0},
      {"nine", {high, high, high, low, low, low, band, band, low}, 0.8, 0, 0},
  };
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

// The most a chunk holds here.
constexpr size_t kChunkFrames = 32768;

TEST(ModelThread, WritesWhatTheStageGivesInOrderOnTheRendersThread) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // the chunks' sizes, in turn
    bool slow_writes;
  };
  const Case cases[] = {
      {"the render's chunks", {8192}, false},
      {"odd sizes, empty and full chunks",
       {1, 0, 4097, 255, kChunkFrames, 3},
       false},
      // The threads fill every chunk and wait for the writes.
      {"writes slower than the filter", {8192, 100}, true},
  };
  const std::vector<int16_t> wave = Wave(400000);
  for (const SpeakerModel& model : Models()) {
    SCOPED_TRACE(model.name);
    std::vector<int16_t> expected = wave;
    SpeakerModelStage(model).Process(expected.data(), expected.size());
    for (size_t parts : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", threads " +
                     std::to_string(parts));
        std::vector<int16_t> written;
        bool elsewhere = false;
        const std::thread::id render_thread = std::this_thread::get_id();
        {
          ModelThread thread(
              model, parts, kChunkFrames,
              [&](const int16_t* samples, size_t frames) {
                elsewhere =
                    elsewhere || std::this_thread::get_id() != render_thread;
                if (c.slow_writes && written.size() % 3 == 0) {
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                written.insert(written.end(), samples, samples + frames);
              });
          size_t at = 0;
          for (size_t turn = 0; at < wave.size(); ++turn) {
            const size_t size =
                std::min(c.sizes[turn % c.sizes.size()], wave.size() - at);
            int16_t* const chunk = thread.Next();
            std::copy(wave.begin() + static_cast<ptrdiff_t>(at),
                      wave.begin() + static_cast<ptrdiff_t>(at + size), chunk);
            thread.Hand(size);
            at += size;
          }
          thread.Drain();
        }
        EXPECT_FALSE(elsewhere);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
      }
    }
  }
}

// A render that ends without draining (abandoned, or failed) ends the thread
// with chunks still in it; nothing more is written.
TEST(ModelThread, EndsWithChunksStillHandedOver) {
  size_t writes = 0;
  {
    ModelThread thread(Models()[1], 2, kChunkFrames,
                       [&](const int16_t*, size_t) { ++writes; });
    const std::vector<int16_t> wave = Wave(kChunkFrames);
    for (int i = 0; i < 6; ++i) {
      std::copy(wave.begin(), wave.end(), thread.Next());
      thread.Hand(wave.size());
    }
  }
  EXPECT_LT(writes, 6u);
}

}  // namespace
}  // namespace zorvelin
