// The speaker model stage against the plain difference equation of its
// sections, run here one sample at a time: the same samples, exactly, however
// the stream is cut into the pieces the outputs take, for every number of
// sections, through rests and through clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {
namespace {

constexpr double kRate = 48000;

// Second-order sections by the bilinear transform (the audio EQ cookbook's
// forms), normalised so that a0 is 1.
FilterSection Normalised(double b0, double b1, double b2, double a0, double a1,
                         double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

FilterSection LowPass(double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  return Normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c,
                    1 - alpha);
}

FilterSection HighPass(double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  return Normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c,
                    1 - alpha);
}

FilterSection Resonance(double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  return Normalised(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

// A first-order low-pass: b2 and a2 are 0.
FilterSection FirstOrderLowPass(double hz) {
  const double k = std::tan(std::numbers::pi * hz / kRate);
  return Normalised(k, k, 0, 1 + k, k - 1, 0);
}

// y = b0 x + b1 x' + b2 x'' - a2 y'' - a1 y', in that order, section after
// section, and the result rounded to the nearest sample (ties to even) and
// held within full scale.
std::vector<int16_t> Reference(const SpeakerModel& model,
                               const std::vector<int16_t>& input) {
  std::vector<FilterSection> sections = model.sections;
  sections.back().b0 *= model.gain;
  sections.back().b1 *= model.gain;
  sections.back().b2 *= model.gain;
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::vector<State> states(sections.size());
  std::vector<int16_t> output;
  for (int16_t sample : input) {
    double x = sample;
    for (size_t k = 0; k < sections.size(); ++k) {
      const FilterSection& c = sections[k];
      State& s = states[k];
      const double y =
          (c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a2 * s.y2) - c.a1 * s.y1;
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      x = y;
    }
    output.push_back(
        static_cast<int16_t>(std::clamp(std::nearbyint(x), -32768.0, 32767.0)));
  }
  return output;
}

// A square wave that changes its period and its level now and then, with
// rests from a few samples to a second, at `peak` (32767: full scale).
std::vector<int16_t> Song(int16_t peak) {
  std::vector<int16_t> samples;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  while (samples.size() < 6 * kRate) {
    const uint32_t half = 4 + next(400);
    const auto level = static_cast<int16_t>(peak / (1 + next(3)));
    for (uint32_t edge = 0, edges = 2 + next(200); edge < edges; ++edge) {
      samples.insert(samples.end(), half,
                     static_cast<int16_t>(edge % 2 == 0 ? level : -level));
    }
    const uint32_t rest = next(4) == 0 ? next(kRate) : next(20);
    samples.insert(samples.end(), rest, 0);
  }
  samples.insert(samples.end(), static_cast<size_t>(kRate), 0);
  return samples;
}

// The stage's output with the stream cut into pieces of `sizes`, in turn.
std::vector<int16_t> Staged(const SpeakerModel& model,
                            std::vector<int16_t> samples,
                            const std::vector<size_t>& sizes) {
  SpeakerModelStage stage(model);
  size_t at = 0;
  for (size_t turn = 0; at < samples.size(); ++turn) {
    const size_t size =
        std::min(sizes[turn % sizes.size()], samples.size() - at);
    stage.Process(samples.data() + at, size);
    at += size;
  }
  return samples;
}

TEST(SpeakerModelStage, GivesTheDifferenceEquationsSamplesExactly) {
  struct Case {
    const char* name;
    std::vector<FilterSection> sections;
    double gain;
    int16_t peak;
  };
  const Case cases[] = {
      {"one resonance", {Resonance(2500, 10)}, 3.0, 8000},
      {"a first-order section alone", {FirstOrderLowPass(3000)}, 1.0, 8000},
      {"three, as a cone",
       {HighPass(120, 1.0), LowPass(4300, 1.0), FirstOrderLowPass(4300)},
       1.4,
       8000},
      {"four",
       {HighPass(200, 0.54), HighPass(200, 1.31), LowPass(3000, 0.54),
        LowPass(3000, 1.31)},
       1.0,
       8000},
      {"five, one past a group of four",
       {HighPass(100, 0.62), HighPass(100, 1.62), HighPass(100, 0.5),
        LowPass(5000, 0.7), FirstOrderLowPass(6000)},
       1.0,
       8000},
      {"nine",
       {HighPass(50, 0.51), HighPass(50, 0.6), HighPass(50, 0.9),
        HighPass(50, 2.9), LowPass(8000, 0.51), LowPass(8000, 0.6),
        LowPass(8000, 0.9), LowPass(8000, 2.9), Resonance(1000, 2)},
       1.0,
       8000},
      {"clipping at full scale",
       {Resonance(440, 5), LowPass(9000, 0.7)},
       2.0,
       32767},
  };
  // Pieces as the file rendering, a sound device's callback, and odd ones
  // that fall across every inner boundary.
  const std::vector<std::vector<size_t>> cuts = {
      {8192}, {1024, 441}, {1, 2, 3, 5, 255, 256, 257, 4097, 17, 0, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeakerModel model{c.name, c.sections, c.gain, 0, 0};
    const std::vector<int16_t> song = Song(c.peak);
    const std::vector<int16_t> expected = Reference(model, song);
    for (const std::vector<size_t>& sizes : cuts) {
      SCOPED_TRACE(sizes.size());
      const std::vector<int16_t> got = Staged(model, song, sizes);
      const auto differ =
          std::mismatch(got.begin(), got.end(), expected.begin());
      ASSERT_TRUE(differ.first == got.end())
          << "sample " << (differ.first - got.begin()) << ": " << *differ.first
          << " where the equation gives " << *differ.second;
    }
    // The rests and the end are heard, and the loud parts clip.
    EXPECT_EQ(expected.back(), 0);
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0), 0);
    if (c.peak == 32767) {
      EXPECT_NE(std::count(expected.begin(), expected.end(), 32767), 0);
      EXPECT_NE(std::count(expected.begin(), expected.end(), -32768), 0);
    }
  }
}

TEST(SpeakerModelStage, TheIdealModelLeavesTheSamples) {
  const std::vector<int16_t> song = Song(32767);
  EXPECT_EQ(Staged(IdealSpeakerModel(), song, {1000, 7}), song);
}

}  // namespace
}  // namespace zorvelin
