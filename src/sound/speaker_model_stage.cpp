#include "sound/speaker_model_stage.h"

#include <algorithm>
#include <cmath>

namespace zorvelin {

namespace {

// Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties to
// even, as the synthesis rounds its samples.
constexpr double kRounder = 6755399441055744.0;

// A signal this small is let go to exact zero: it lies some 200 dB below
// the least significant bit, and it would soon be a subnormal number, which
// is slow to compute with. Rests then cost nothing.
constexpr double kNothing = 1e-15;

using History = SpeakerModelStage::History;

// `kCount` sections one after another over a block, sample after sample:
// each section's recursion waits only on itself, so the processor runs the
// sections of one sample alongside those of the next, and the histories stay
// in registers.
template <int kCount>
void RunSections(const FilterSection* sections, History* history, double* block,
                 size_t count) {
  double v1[kCount + 1];
  double v2[kCount + 1];
#pragma GCC unroll 4
  for (int k = 0; k <= kCount; ++k) {
    v1[k] = history[k].v1;
    v2[k] = history[k].v2;
  }
  for (size_t i = 0; i < count; ++i) {
    double x = block[i];
#pragma GCC unroll 4
    for (int k = 0; k < kCount; ++k) {
      const FilterSection& c = sections[k];
      // The term of the previous output last: the one the next sample waits
      // for.
      const double y =
          (c.b0 * x + c.b1 * v1[k] + c.b2 * v2[k] - c.a2 * v2[k + 1]) -
          c.a1 * v1[k + 1];
      v2[k] = v1[k];
      v1[k] = x;
      x = y;
    }
    v2[kCount] = v1[kCount];
    v1[kCount] = x;
    block[i] = x;
  }
#pragma GCC unroll 4
  for (int k = 0; k <= kCount; ++k) {
    history[k].v1 = v1[k];
    history[k].v2 = v2[k];
  }
}

}  // namespace

SpeakerModelStage::SpeakerModelStage(const SpeakerModel& model)
    : sections_(model.sections),
      history_(model.sections.size() + 1),
      gain_(model.gain),
      ring_samples_(model.ring_samples) {}

void SpeakerModelStage::Process(int16_t* samples, size_t frames) {
  if (sections_.empty()) {
    return;
  }
  constexpr size_t kBlock = 256;
  double block[kBlock];
  for (size_t at = 0; at < frames; at += kBlock) {
    const size_t count = std::min(kBlock, frames - at);
    // Silence in and nothing left ringing: silence out.
    if (std::all_of(samples + at, samples + at + count,
                    [](int16_t sample) { return sample == 0; }) &&
        std::all_of(history_.begin(), history_.end(),
                    [](const History& h) { return h.v1 == 0 && h.v2 == 0; })) {
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      block[i] = samples[at + i] * (1.0 / 32767.0);
    }
    // In groups of up to four sections.
    for (size_t first = 0; first < sections_.size(); first += 4) {
      const FilterSection* group = sections_.data() + first;
      History* history = history_.data() + first;
      switch (std::min<size_t>(4, sections_.size() - first)) {
        case 1:
          RunSections<1>(group, history, block, count);
          break;
        case 2:
          RunSections<2>(group, history, block, count);
          break;
        case 3:
          RunSections<3>(group, history, block, count);
          break;
        default:
          RunSections<4>(group, history, block, count);
          break;
      }
    }
    for (History& h : history_) {
      h.v1 = std::abs(h.v1) < kNothing ? 0 : h.v1;
      h.v2 = std::abs(h.v2) < kNothing ? 0 : h.v2;
    }
    for (size_t i = 0; i < count; ++i) {
      const double scaled =
          std::clamp(block[i] * gain_ * 32767.0, -32768.0, 32767.0);
      samples[at + i] = static_cast<int16_t>((scaled + kRounder) - kRounder);
    }
  }
}

}  // namespace zorvelin
