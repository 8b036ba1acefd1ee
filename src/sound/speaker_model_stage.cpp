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

// Two sections' values side by side: each lane is computed by the same
// operations, in the same order, as one section alone, so the samples are
// the same as those of a plain loop, bit for bit.
using Pair = double __attribute__((vector_size(16)));
using PairMask = int64_t __attribute__((vector_size(16)));

// Each section runs this many samples behind the one before it: its input
// is then an output three turns old, and no turn waits for the one before
// but through a section's own recursion.
constexpr size_t kLag = 3;

// Where `mask` is set, `chosen`; elsewhere `kept`.
Pair Select(PairMask mask, Pair chosen, Pair kept) {
  return reinterpret_cast<Pair>((reinterpret_cast<PairMask>(chosen) & mask) |
                                (reinterpret_cast<PairMask>(kept) & ~mask));
}

// The coefficients of up to 2 x kPairs sections, two to a pair (section k
// in lane k % 2 of pair k / 2; a lane without a section is all zeros).
template <int kPairs>
struct PairSections {
  Pair b0[kPairs], b1[kPairs], b2[kPairs], a1[kPairs], a2[kPairs];
};

// Each section's last two inputs and outputs, and the outputs of three
// turns before, from which the next section takes its input.
template <int kPairs>
struct PairState {
  Pair x1[kPairs], x2[kPairs], y1[kPairs], y2[kPairs], y3[kPairs];
};

// One section's next output, for each lane of a pair.
inline Pair Output(const Pair& b0, const Pair& b1, const Pair& b2,
                   const Pair& a1, const Pair& a2, const Pair& x,
                   const Pair& x1, const Pair& x2, const Pair& y1,
                   const Pair& y2) {
  // The term of the previous output last: the one the next sample waits
  // for.
  return (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
}

// The inputs of turn `j`: the block's sample for the first section, the
// output of three turns before of the one before for each other.
template <int kPairs>
void Inputs(const Pair (&y3)[kPairs], double sample, Pair (&x)[kPairs]) {
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    x[p] = Pair{p == 0 ? sample : y3[p - 1][1], y3[p][0]};
  }
}

// A turn in which some sections have no sample (before the block's first
// or past its last): their state is kept as it is, while the outputs of
// the last three turns, `recent`, move on for all of them (they are read
// only where the section had a sample three turns ago).
template <size_t kCount, int kPairs>
void TurnWithout(const PairSections<kPairs>& c, PairState<kPairs>& s,
                 Pair (&recent)[3][kPairs], size_t j, size_t frames,
                 double sample) {
  Pair x[kPairs];
  Inputs(recent[2], sample, x);
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    const Pair y = Output(c.b0[p], c.b1[p], c.b2[p], c.a1[p], c.a2[p], x[p],
                          s.x1[p], s.x2[p], s.y1[p], s.y2[p]);
    PairMask on;
    for (int lane = 0; lane < 2; ++lane) {
      const size_t k = 2 * static_cast<size_t>(p) + lane;
      on[lane] = k < kCount && j >= kLag * k && j - kLag * k < frames
                     ? int64_t{-1}
                     : int64_t{0};
    }
    recent[2][p] = recent[1][p];
    recent[1][p] = recent[0][p];
    recent[0][p] = y;
    s.y2[p] = Select(on, s.y1[p], s.y2[p]);
    s.y1[p] = Select(on, y, s.y1[p]);
    s.x2[p] = Select(on, s.x1[p], s.x2[p]);
    s.x1[p] = Select(on, x[p], s.x1[p]);
  }
}

// `kCount` sections, up to four, one after another over a block. Section k
// works on sample j - kLag k in turn j, so that the sections of a turn wait
// on each other's outputs of three turns before: the processor runs them
// side by side, two to an instruction, at about the pace of one section's
// recursion alone. The history out of the last section goes to `last`:
// until the sections after these have run over the block, history[kCount]
// is the one they start from.
template <size_t kCount>
void RunSections(const FilterSection* sections, History* history, double* block,
                 size_t frames, History& last) {
  constexpr int kPairs = static_cast<int>(kCount + 1) / 2;
  PairSections<kPairs> c{};
  PairState<kPairs> state{};
  for (size_t k = 0; k < kCount; ++k) {
    const size_t p = k / 2;
    const size_t lane = k % 2;
    c.b0[p][lane] = sections[k].b0;
    c.b1[p][lane] = sections[k].b1;
    c.b2[p][lane] = sections[k].b2;
    c.a1[p][lane] = sections[k].a1;
    c.a2[p][lane] = sections[k].a2;
    state.x1[p][lane] = history[k].v1;
    state.x2[p][lane] = history[k].v2;
    state.y1[p][lane] = history[k + 1].v1;
    state.y2[p][lane] = history[k + 1].v2;
  }
  constexpr size_t out_pair = (kCount - 1) / 2;
  constexpr size_t out_lane = (kCount - 1) % 2;
  constexpr size_t lag = kLag * (kCount - 1);
  const size_t turns = frames + lag;
  Pair recent[3][kPairs] = {};
  size_t j = 0;
  auto without = [&] {
    TurnWithout<kCount>(c, state, recent, j, frames, j < frames ? block[j] : 0);
    if (j >= lag) {
      block[j - lag] = state.y1[out_pair][out_lane];
    }
  };
  for (; j < std::min(lag, turns); ++j) {
    without();
  }
  if (j < frames) {
    // Every section has a sample in the turns from `lag` to the block's
    // end, and each but the last has had one in each of the three turns
    // before, so its last outputs are those of the turns before. A copy of
    // the state, which the processor keeps in its registers.
    PairState<kPairs> s = state;
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      s.y3[p] = recent[2][p];
    }
#pragma GCC unroll 2
    for (; j < frames; ++j) {
      Pair x[kPairs];
      Inputs(s.y3, block[j], x);
#pragma GCC unroll 4
      for (int p = 0; p < kPairs; ++p) {
        const Pair y = Output(c.b0[p], c.b1[p], c.b2[p], c.a1[p], c.a2[p], x[p],
                              s.x1[p], s.x2[p], s.y1[p], s.y2[p]);
        s.y3[p] = s.y2[p];
        s.y2[p] = s.y1[p];
        s.y1[p] = y;
        s.x2[p] = s.x1[p];
        s.x1[p] = x[p];
      }
      block[j - lag] = s.y1[out_pair][out_lane];
    }
    state = s;
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      recent[0][p] = s.y1[p];
      recent[1][p] = s.y2[p];
      recent[2][p] = s.y3[p];
    }
  }
  for (; j < turns; ++j) {
    without();
  }
  for (size_t k = 0; k < kCount; ++k) {
    history[k] = {state.x1[k / 2][k % 2], state.x2[k / 2][k % 2]};
  }
  last = {state.y1[out_pair][out_lane], state.y2[out_pair][out_lane]};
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
