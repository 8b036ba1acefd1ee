#include "sound/speaker_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/ports.h"
#include "sound/step_table.h"

namespace zorvelin {

namespace {

// 1193180 / 48000 = 59659 / 2400: one sample lasts 59659 time units, one
// timer clock 2400.
constexpr int64_t kUnitsPerSample = 59659;
constexpr int64_t kUnitsPerClock = 2400;
static_assert(kUnitsPerSample * kSampleRateHz ==
              kUnitsPerClock * int64_t{kTimerClockHz});

constexpr int kHalfWidth = kStepHalfWidth;
constexpr int kTaps = kStepTaps;
constexpr int kPhases = kStepPhases;
constexpr int kPad = kStepPad;

// A divisor this small puts the wave's fundamental above 24 kHz: all that
// survives the band limit is the wave's mean, and that is what sounds.
constexpr uint32_t kLowestAudibleDivisor = 50;

// Four floats in one register: the compiler's vector extension, which both
// GCC and Clang turn into SIMD instructions on every target.
using Float4 = float __attribute__((vector_size(16)));

Float4 Load4(const float* from) {
  Float4 value;
  std::memcpy(&value, &from[0], sizeof value);
  return value;
}
void Store4(float* to, Float4 value) {
  std::memcpy(&to[0], &value, sizeof value);
}

// Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties to
// even, in plain double arithmetic (no call into the maths library).
constexpr double kRounder = 6755399441055744.0;

int16_t ToSample(double level) {
  const double scaled = std::clamp(level * 32767.0, -32768.0, 32767.0);
  return static_cast<int16_t>((scaled + kRounder) - kRounder);
}

// The running sums of `count` steps from `level` on, one after another in
// stream order (the order decides the rounding, so it is never changed),
// into `sums`; returns the last. Nothing else is in the loop, so each sum
// waits only for the addition before it.
double RunningSums(const float* steps, size_t count, double level,
                   double* sums) {
  for (size_t i = 0; i < count; ++i) {
    level += steps[i];
    sums[i] = level;
  }
  return level;
}

// ToSample over a block: the same rounding, with the clamp after it in
// integers. The two give the same samples, as rounding is monotonic and
// keeps -32768 and 32767; the rounding itself holds for levels far beyond
// any the steps can reach (below 2^31 / 32767 in size). On x86 the clamp is
// the saturation of the instruction that packs 32-bit integers into 16 bits.
void ToSamples(const double* levels, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d scale = _mm_set1_pd(32767.0);
  const __m128d rounder = _mm_set1_pd(kRounder);
  auto rounded = [&](const double* from) {
    const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(from), scale);
    return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(scaled, rounder), rounder));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i four =
        _mm_unpacklo_epi64(rounded(levels + i), rounded(levels + i + 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(four, four));
  }
#endif
  for (; i < count; ++i) {
    const auto rounded =
        static_cast<int32_t>((levels[i] * 32767.0 + kRounder) - kRounder);
    out[i] = static_cast<int16_t>(std::clamp(rounded, -32768, 32767));
  }
}

// The table row of an edge at `time` and the sample it falls in.
int64_t PhaseOf(int64_t time, int64_t* sample) {
  *sample = time / kUnitsPerSample;
  const int64_t fraction = time % kUnitsPerSample;
  int64_t phase = (fraction * kPhases + kUnitsPerSample / 2) / kUnitsPerSample;
  if (phase == kPhases) {
    phase = 0;
    ++*sample;
  }
  return phase;
}

void PrefetchRow(int64_t time) {
  int64_t sample = 0;
  const char* row =
      reinterpret_cast<const char*>(kStepTable[PhaseOf(time, &sample)]);
  for (size_t at = 0; at < sizeof kStepTable[0]; at += 64) {
    __builtin_prefetch(row + at);
  }
}

uint32_t Period(uint16_t divisor) { return divisor == 0 ? 65536u : divisor; }
// In square-wave mode an odd count gives the high half one clock more.
int64_t HighHalf(uint16_t divisor) {
  return (Period(divisor) + 1) / 2 * kUnitsPerClock;
}
int64_t LowHalf(uint16_t divisor) {
  return Period(divisor) / 2 * kUnitsPerClock;
}

}  // namespace

int64_t TickSample(uint64_t k) {
  // round(k x 98304000 / 1193180). In lowest terms the ratio is
  // 4915200 / 59659, whose odd denominator never leaves exactly a half.
  constexpr uint64_t kNumerator = uint64_t{kTickClockPeriods} * kSampleRateHz;
  return static_cast<int64_t>((2 * k * kNumerator + kTimerClockHz) /
                              (2 * uint64_t{kTimerClockHz}));
}

SpeakerSynth::SpeakerSynth(double level)
    : amplitude_(kAmplitude * level), cursor_(kLeadIn) {}

bool SpeakerSynth::Sounding() const {
  return gate_ && counting_ && Period(divisor_) >= kLowestAudibleDivisor;
}

double SpeakerSynth::Level() const {
  // Beyond hearing nothing is left of the wave but its mean (the extra
  // clock of an odd count), and a mean is no sound: the cone rests at 0.
  if (!Sounding()) {
    return 0;
  }
  return high_ ? amplitude_ : -amplitude_;
}

void SpeakerSynth::StartWave() {
  // As channel 2 does once its count is loaded: high for a whole half first.
  high_ = true;
  next_edge_ = cursor_ * kUnitsPerSample + HighHalf(divisor_);
}

void SpeakerSynth::SetGate(bool on) {
  const double before = Level();
  const bool was_sounding = Sounding();
  gate_ = on;
  if (!was_sounding && Sounding()) {
    StartWave();
  }
  Step(cursor_ * kUnitsPerSample, Level() - before);
}

void SpeakerSynth::SetSquareWaveMode() {
  const double before = Level();
  counting_ = false;
  Step(cursor_ * kUnitsPerSample, Level() - before);
}

void SpeakerSynth::SetDivisor(uint16_t divisor) {
  const double before = Level();
  const bool was_sounding = Sounding();
  const uint16_t old_divisor = divisor_;
  divisor_ = divisor;
  counting_ = true;
  if (Sounding()) {
    if (was_sounding) {
      // The new count stretches or shrinks what is left of the current half
      // in proportion, so the wave keeps its phase.
      const int64_t now = cursor_ * kUnitsPerSample;
      const int64_t old_half =
          high_ ? HighHalf(old_divisor) : LowHalf(old_divisor);
      const int64_t new_half = high_ ? HighHalf(divisor) : LowHalf(divisor);
      next_edge_ = now + (next_edge_ - now) * new_half / old_half;
    } else {
      StartWave();
    }
  }
  Step(cursor_ * kUnitsPerSample, Level() - before);
}

void SpeakerSynth::AdvanceTo(int64_t sample) {
  if (Sounding()) {
    const int64_t end = sample * kUnitsPerSample;
    const int64_t high_half = HighHalf(divisor_);
    const int64_t low_half = LowHalf(divisor_);
    while (next_edge_ < end) {
      // The table row of the edge after this one is fetched meanwhile: the
      // rows are read in no order the cache could guess.
      PrefetchRow(next_edge_ + (high_ ? low_half : high_half));
      Step(next_edge_, high_ ? -2 * amplitude_ : 2 * amplitude_);
      high_ = !high_;
      next_edge_ += high_ ? high_half : low_half;
    }
  }
  cursor_ = std::max(cursor_, sample);
}

void SpeakerSynth::Step(int64_t time, double height) {
  if (height == 0) {
    return;
  }
  int64_t sample = 0;
  const int64_t phase = PhaseOf(time, &sample);
  pending_.push_back(
      PendingStep{sample - kHalfWidth, sample + kHalfWidth + 1, height});
  steps_end_ = sample + kHalfWidth + 2;
  const auto first = static_cast<size_t>(sample - kHalfWidth - base_);
  // Whole groups of four from the group that holds the first tap: every
  // group is then read and written at the same place by every step, which
  // the processor's store forwarding needs when edges come close together.
  const size_t group = first / 4 * 4;
  const size_t shift = first - group;
  const size_t end = group + kTaps + 4;
  if (end > steps_.size()) {
    steps_.resize(std::max(end, 2 * steps_.size()), 0.0f);
  }
  used_ = std::max(used_, end);
  const float* row = kStepTable[phase] + kPad - shift;
  const float scaled = static_cast<float>(height);
  float* target = steps_.data() + group;
  for (int j = 0; j < kTaps + 4; j += 4) {
    Store4(target + j, Load4(target + j) + scaled * Load4(row + j));
  }
}

void SpeakerSynth::Take(int16_t* out, size_t frames) {
  // The running sum of the steps is the output, one sample after another in
  // the same order whatever the blocks are. Wherever no step is under way
  // the sum is set to the exact sum of the steps' heights, which is the
  // speaker's level: silence is exact zeros and a plateau is flat, and the
  // rounding of the running sum never builds up.
  double level = output_;
  size_t i = 0;
  while (i < frames) {
    const int64_t n = base_ + static_cast<int64_t>(i);
    if (pending_head_ == pending_.size() || pending_[pending_head_].first > n) {
      // No step under way up to the next one's first sample.
      const size_t end = pending_head_ == pending_.size()
                             ? frames
                             : static_cast<size_t>(std::min<int64_t>(
                                   static_cast<int64_t>(frames),
                                   pending_[pending_head_].first - base_));
      level = settled_;
      std::fill(out + i, out + end, ToSample(level));
      i = end;
      continue;
    }
    // The oldest step under way ends at its last sample; until then only the
    // sum runs on.
    const size_t end = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(frames),
                          pending_[pending_head_].last - base_ + 1));
    // In blocks, the sums of one block converted while the next is summed.
    constexpr size_t kBlock = 256;
    double sums[kBlock];
    while (i < end) {
      const size_t count = std::min(kBlock, end - i);
      level = RunningSums(steps_.data() + i, count, level, sums);
      ToSamples(sums, count, out + i);
      i += count;
    }
    const int64_t last = base_ + static_cast<int64_t>(end) - 1;
    while (pending_head_ < pending_.size() &&
           pending_[pending_head_].last <= last) {
      settled_ += pending_[pending_head_].height;
      ++pending_head_;
    }
    if (pending_head_ == pending_.size() ||
        pending_[pending_head_].first > last) {
      level = settled_;
      out[end - 1] = ToSample(level);
    }
  }
  output_ = level;
  if (pending_head_ == pending_.size()) {
    pending_.clear();
    pending_head_ = 0;
  } else if (pending_head_ > 1024) {
    pending_.erase(
        pending_.begin(),
        pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
    pending_head_ = 0;
  }
  const size_t from_steps = std::min(frames, used_);
  if (from_steps > 0) {
    std::memmove(steps_.data(), steps_.data() + from_steps,
                 (used_ - from_steps) * sizeof(float));
    std::fill(steps_.begin() + static_cast<std::ptrdiff_t>(used_ - from_steps),
              steps_.begin() + static_cast<std::ptrdiff_t>(used_), 0.0f);
    used_ -= from_steps;
  }
  base_ += static_cast<int64_t>(frames);
}

int64_t SpeakerSynth::silent_from() const {
  if (Sounding()) {
    return cursor_;
  }
  return steps_end_;
}

void SpeakerSynth::Silence() {
  std::fill(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(used_),
            0.0f);
  used_ = 0;
  pending_.clear();
  pending_head_ = 0;
  gate_ = false;
  settled_ = 0;
  output_ = 0;
  steps_end_ = base_;
}

}  // namespace zorvelin
