#include "sound/speaker_model_stage.h"

#include <algorithm>

namespace zorvelin {

namespace {

// Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties to
// even, as the synthesis rounds its samples.
constexpr double kRounder = 6755399441055744.0;

}  // namespace

SpeakerModelStage::SpeakerModelStage(const SpeakerModel& model)
    : gain_(model.gain), ring_samples_(model.ring_samples) {
  for (const FilterSection& section : model.sections) {
    sections_.push_back(Section{section});
  }
}

void SpeakerModelStage::Process(int16_t* samples, size_t frames) {
  if (sections_.empty()) {
    return;
  }
  // Section after section over the block: each one's recursion is the only
  // chain in its loop, so the next sample's multiplications overlap it.
  constexpr size_t kBlock = 256;
  double block[kBlock];
  for (size_t at = 0; at < frames; at += kBlock) {
    const size_t count = std::min(kBlock, frames - at);
    for (size_t i = 0; i < count; ++i) {
      block[i] = samples[at + i] * (1.0 / 32767.0);
    }
    for (Section& section : sections_) {
      const FilterSection c = section.c;
      double s1 = section.s1;
      double s2 = section.s2;
      for (size_t i = 0; i < count; ++i) {
        const double x = block[i];
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        block[i] = y;
      }
      // A state decayed far below hearing is let go to exact zero before
      // it becomes a subnormal number, which is slow to compute with.
      constexpr double kNothing = 1e-30;
      section.s1 = s1 > -kNothing && s1 < kNothing ? 0 : s1;
      section.s2 = s2 > -kNothing && s2 < kNothing ? 0 : s2;
    }
    for (size_t i = 0; i < count; ++i) {
      const double scaled =
          std::clamp(block[i] * gain_ * 32767.0, -32768.0, 32767.0);
      samples[at + i] = static_cast<int16_t>((scaled + kRounder) - kRounder);
    }
  }
}

}  // namespace zorvelin
