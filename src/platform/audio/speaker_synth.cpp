#include "platform/audio/speaker_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/audio/ports.h"

namespace zorvelin {

namespace {

// 1193180 / 48000 = 59659 / 2400: one sample lasts 59659 time units, one
// timer clock 2400.
constexpr int64_t kUnitsPerSample = 59659;
constexpr int64_t kUnitsPerClock = 2400;
static_assert(kUnitsPerSample * kSampleRateHz ==
              kUnitsPerClock * int64_t{kTimerClockHz});

// The band-limited step reaches from 15 samples before an edge to 15 after.
constexpr int kHalfWidth = 15;
constexpr int kTaps = 2 * kHalfWidth + 2;
constexpr int kPhases = 2048;
// The kernel's cutoff and window: the stopband begins at 24 kHz, so that
// nothing folds back below the Nyquist frequency.
constexpr double kCutoffHz = 19800;
constexpr double kKaiserBeta = 8.6;

// A divisor this small puts the wave's fundamental above 24 kHz: all that
// survives the band limit is the wave's mean, and that is what sounds.
constexpr uint32_t kLowestAudibleDivisor = 50;

// The high-pass: a pole at 20 Hz.
const double kHighPassPole = std::exp(-2 * std::numbers::pi * 20 / 48000.0);

using StepRow = std::array<float, kTaps>;

double BesselI0(double x) {
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) {
      break;
    }
  }
  return sum;
}

// Row p holds, for an edge at p / 2048 of a sample past sample n0, the
// differences S(n - t) - S(n - 1 - t) of the band-limited unit step S for
// the samples n = n0 - 15 ... n0 + 16. Every row sums to 1 exactly, so
// steps add up to their full height and leave no DC behind.
const std::vector<StepRow>& StepTable() {
  static const std::vector<StepRow> table = [] {
    // The windowed sinc on a grid of 1 / 2048 sample, integrated.
    constexpr int kGrid = 2 * kHalfWidth * kPhases;
    std::vector<double> integral(kGrid + 1);
    const double band = 2 * kCutoffHz / kSampleRateHz;
    const double window_norm = BesselI0(kKaiserBeta);
    auto kernel = [&](int g) {
      const double t = static_cast<double>(g - kHalfWidth * kPhases) / kPhases;
      const double u = t / kHalfWidth;
      const double window =
          BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - u * u))) /
          window_norm;
      const double x = std::numbers::pi * band * t;
      return band * (x == 0 ? 1 : std::sin(x) / x) * window;
    };
    integral[0] = 0;
    double previous = kernel(0);
    for (int g = 1; g <= kGrid; ++g) {
      const double current = kernel(g);
      integral[g] = integral[g - 1] + (previous + current) / (2 * kPhases);
      previous = current;
    }
    const double total = integral[kGrid];
    // S at t = g / 2048 samples, 0 before the step's reach and 1 after it.
    auto step = [&](int g) {
      const int index = g + kHalfWidth * kPhases;
      if (index <= 0) {
        return 0.0;
      }
      if (index >= kGrid) {
        return 1.0;
      }
      return integral[index] / total;
    };
    std::vector<StepRow> rows(kPhases);
    for (int p = 0; p < kPhases; ++p) {
      double sum = 0;
      for (int j = 0; j < kTaps; ++j) {
        const int g = (j - kHalfWidth) * kPhases - p;
        rows[p][j] = static_cast<float>(step(g) - step(g - kPhases));
        sum += rows[p][j];
      }
      // Rounding to float leaves a few parts in 10^8; give them to the
      // largest tap.
      rows[p][kHalfWidth + 1] += static_cast<float>(1 - sum);
    }
    return rows;
  }();
  return table;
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

SpeakerSynth::SpeakerSynth() : cursor_(kLeadIn) { StepTable(); }

bool SpeakerSynth::Sounding() const {
  return gate_ && counting_ && Period(divisor_) >= kLowestAudibleDivisor;
}

double SpeakerSynth::Level() const {
  if (!gate_ || !counting_) {
    return 0;
  }
  if (Sounding()) {
    return high_ ? kAmplitude : -kAmplitude;
  }
  // Beyond hearing only the mean remains: the extra clock of an odd count.
  const uint32_t period = Period(divisor_);
  return period % 2 == 1 ? kAmplitude / period : 0;
}

void SpeakerSynth::StartWave() {
  // A wave that starts out of silence starts in the middle of its high half,
  // so that its running mean stays centred and the high-pass has no offset
  // to settle.
  high_ = true;
  next_edge_ = cursor_ * kUnitsPerSample + HighHalf(divisor_) / 2;
}

void SpeakerSynth::SetGate(bool on) {
  const double before = level_;
  const bool was_sounding = Sounding();
  gate_ = on;
  if (!was_sounding && Sounding()) {
    StartWave();
  }
  level_ = Level();
  Step(cursor_ * kUnitsPerSample, level_ - before);
}

void SpeakerSynth::SetSquareWaveMode() {
  const double before = level_;
  counting_ = false;
  level_ = Level();
  Step(cursor_ * kUnitsPerSample, level_ - before);
}

void SpeakerSynth::SetDivisor(uint16_t divisor) {
  const double before = level_;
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
  level_ = Level();
  Step(cursor_ * kUnitsPerSample, level_ - before);
}

void SpeakerSynth::AdvanceTo(int64_t sample) {
  if (Sounding()) {
    const int64_t end = sample * kUnitsPerSample;
    const int64_t high_half = HighHalf(divisor_);
    const int64_t low_half = LowHalf(divisor_);
    while (next_edge_ < end) {
      Step(next_edge_, high_ ? -2 * kAmplitude : 2 * kAmplitude);
      high_ = !high_;
      next_edge_ += high_ ? high_half : low_half;
    }
    level_ = Level();
  }
  cursor_ = std::max(cursor_, sample);
}

void SpeakerSynth::Step(int64_t time, double height) {
  if (height == 0) {
    return;
  }
  int64_t sample = time / kUnitsPerSample;
  const int64_t fraction = time % kUnitsPerSample;
  int64_t phase = (fraction * kPhases + kUnitsPerSample / 2) / kUnitsPerSample;
  if (phase == kPhases) {
    phase = 0;
    ++sample;
  }
  const size_t first = static_cast<size_t>(sample - kHalfWidth - base_);
  const size_t end = first + kTaps;
  if (end > steps_.size()) {
    steps_.resize(std::max(end, 2 * steps_.size()), 0.0f);
  }
  used_ = std::max(used_, end);
  const StepRow& row = StepTable()[static_cast<size_t>(phase)];
  const float scaled = static_cast<float>(height);
  float* target = steps_.data() + first;
  for (int j = 0; j < kTaps; ++j) {
    target[j] += scaled * row[j];
  }
}

void SpeakerSynth::Take(int16_t* out, size_t frames) {
  const size_t from_steps = std::min(frames, used_);
  double y = output_;
  for (size_t i = 0; i < frames; ++i) {
    const double step = i < from_steps ? steps_[i] : 0.0;
    y = kHighPassPole * y + step;
    // Far below one step of the output: let the filter rest at zero rather
    // than crawl through denormal numbers.
    if (std::fabs(y) < 1e-20) {
      y = 0;
    }
    const double scaled = std::nearbyint(y * 32767);
    out[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  }
  output_ = y;
  if (from_steps > 0) {
    std::memmove(steps_.data(), steps_.data() + from_steps,
                 (used_ - from_steps) * sizeof(float));
    std::fill(steps_.begin() + static_cast<std::ptrdiff_t>(used_ - from_steps),
              steps_.begin() + static_cast<std::ptrdiff_t>(used_), 0.0f);
    used_ -= from_steps;
  }
  base_ += static_cast<int64_t>(frames);
}

void SpeakerSynth::Silence() {
  std::fill(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(used_),
            0.0f);
  used_ = 0;
  output_ = 0;
  gate_ = false;
  level_ = 0;
}

}  // namespace zorvelin
