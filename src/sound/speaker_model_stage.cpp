#include "sound/speaker_model_stage.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvelin {

namespace {

// Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties to
// even, as the synthesis rounds its samples.
constexpr double kRounder = 6755399441055744.0;

// A signal this small (in least significant bits) is let go to exact zero:
// it lies some 200 dB below hearing, and it would soon be a subnormal
// number, which is slow to compute with. Rests then cost nothing.
constexpr double kNothing = 1e-10;

using History = SpeakerModelStage::History;

// Rounds to the nearest sample, ties to even, and saturates at full scale;
// on x86 the saturation is that of the instruction that packs 32-bit
// integers into 16 bits. Rounding first gives the same samples as clamping
// first: rounding is monotonic and keeps -32768 and 32767.
void ToSamples(const double* values, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d low = _mm_set1_pd(-65536.0);
  const __m128d high = _mm_set1_pd(65536.0);
  const __m128d rounder = _mm_set1_pd(kRounder);
  auto rounded = [&](const double* from) {
    // Held within reach of 32 bits first, for a ringing filter's output is
    // not bounded by the samples' scale as the synthesis's is.
    const __m128d held = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(from), low), high);
    return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(held, rounder), rounder));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i four =
        _mm_unpacklo_epi64(rounded(values + i), rounded(values + i + 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(four, four));
  }
#endif
  for (; i < count; ++i) {
    const double scaled = std::clamp(values[i], -32768.0, 32767.0);
    out[i] = static_cast<int16_t>((scaled + kRounder) - kRounder);
  }
}

// `kCount` sections one after another over a block, sample after sample:
// each section's recursion waits only on itself, so the processor runs the
// sections of one sample alongside those of the next, and the histories stay
// in registers. The history out of the last section goes to `last`: until
// the sections after these have run over the block, history[kCount] is the
// one they start from.
template <int kCount>
void RunSections(const FilterSection* sections, History* history, double* block,
                 size_t count, History& last) {
  double v1[kCount + 1];
  double v2[kCount + 1];
#pragma GCC unroll 4
  for (int k = 0; k <= kCount; ++k) {
    v1[k] = history[k].v1;
    v2[k] = history[k].v2;
  }
  // Two samples a turn: the histories change places instead of being
  // copied, some 3% fewer instructions.
#pragma GCC unroll 2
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
  for (int k = 0; k < kCount; ++k) {
    history[k].v1 = v1[k];
    history[k].v2 = v2[k];
  }
  last = {v1[kCount], v2[kCount]};
}

}  // namespace

SpeakerModelStage::SpeakerModelStage(const SpeakerModel& model)
    : SpeakerModelStage(model, 0, model.sections.size()) {}

SpeakerModelStage::SpeakerModelStage(const SpeakerModel& model, size_t first,
                                     size_t end)
    : sections_(model.sections.begin() + static_cast<ptrdiff_t>(first),
                model.sections.begin() + static_cast<ptrdiff_t>(end)),
      history_(sections_.size() + 1),
      ring_samples_(model.ring_samples) {
  // The sections are linear: they run on the samples' own scale, with the
  // model's gain in the last one's numerator.
  if (!sections_.empty() && end == model.sections.size()) {
    FilterSection& last = sections_.back();
    last.b0 *= model.gain;
    last.b1 *= model.gain;
    last.b2 *= model.gain;
  }
}

void SpeakerModelStage::Process(int16_t* samples, size_t frames) {
  if (!sections_.empty()) {
    Run(samples, samples, frames);
  }
}

void SpeakerModelStage::Process(const int16_t* in, double* out, size_t frames) {
  Run(in, out, frames);
}

void SpeakerModelStage::Process(const double* in, int16_t* out, size_t frames) {
  Run(in, out, frames);
}

void SpeakerModelStage::Process(const double* in, double* out, size_t frames) {
  Run(in, out, frames);
}

template <typename In, typename Out>
void SpeakerModelStage::Run(const In* in, Out* out, size_t frames) {
  constexpr size_t kBlock = kBlockFrames;
  double block[kBlock];
  for (size_t at = 0; at < frames; at += kBlock) {
    const size_t count = std::min(kBlock, frames - at);
    // Silence in and nothing left ringing: silence out.
    if (std::all_of(in + at, in + at + count,
                    [](In sample) { return sample == 0; }) &&
        std::all_of(history_.begin(), history_.end(),
                    [](const History& h) { return h.v1 == 0 && h.v2 == 0; })) {
      if (static_cast<const void*>(in) != static_cast<const void*>(out)) {
        std::fill(out + at, out + at + count, Out{0});
      }
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      block[i] = in[at + i];
    }
    // In groups of up to four sections; a group's first section takes its
    // history over from the group before, which leaves it to it.
    History last;
    for (size_t first = 0; first < sections_.size(); first += 4) {
      const FilterSection* group = sections_.data() + first;
      History* history = history_.data() + first;
      switch (std::min<size_t>(4, sections_.size() - first)) {
        case 1:
          RunSections<1>(group, history, block, count, last);
          break;
        case 2:
          RunSections<2>(group, history, block, count, last);
          break;
        case 3:
          RunSections<3>(group, history, block, count, last);
          break;
        default:
          RunSections<4>(group, history, block, count, last);
          break;
      }
    }
    if (!sections_.empty()) {
      history_.back() = last;
    }
    for (History& h : history_) {
      h.v1 = std::abs(h.v1) < kNothing ? 0 : h.v1;
      h.v2 = std::abs(h.v2) < kNothing ? 0 : h.v2;
    }
    if constexpr (std::is_same_v<Out, int16_t>) {
      ToSamples(block, count, out + at);
    } else {
      std::copy(block, block + count, out + at);
    }
  }
}

}  // namespace zorvelin
