// Measures of a stream of 16-bit samples for the sound tests: where a tick
// begins, the level in dBFS, the frequency of a periodic stretch and the
// magnitude spectrum.
#ifndef ZORVELIN_TESTS_SUPPORT_SAMPLE_ANALYSIS_H_
#define ZORVELIN_TESTS_SUPPORT_SAMPLE_ANALYSIS_H_

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "sound/speaker_synth.h"

namespace zorvelin::testing {

// The sample where tick k of a run that starts at `run_start` begins.
inline int64_t TickPosition(int64_t run_start, uint64_t k) {
  return run_start + TickSample(k);
}

inline double Fraction(int16_t sample) { return sample / 32768.0; }

inline double RmsDbfs(const std::vector<int16_t>& samples, int64_t from,
                      int64_t to) {
  double sum = 0;
  for (int64_t i = from; i < to; ++i) {
    sum += Fraction(samples[i]) * Fraction(samples[i]);
  }
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  return rms == 0 ? -400 : 20 * std::log10(rms);
}

// The frequency of a periodic stretch, from its first and last upward zero
// crossings, each placed between its two samples.
inline double MeasureFrequencyHz(const std::vector<int16_t>& samples,
                                 int64_t from, int64_t to) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (int64_t i = from + 1; i < to; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double at =
          static_cast<double>(i - 1) +
          static_cast<double>(-samples[i - 1]) / (samples[i] - samples[i - 1]);
      if (first < 0) {
        first = at;
      }
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) {
    return 0;
  }
  return (crossings - 1) * static_cast<double>(kSampleRateHz) / (last - first);
}

// The magnitude spectrum of `count` samples from `from` (a power of two),
// Blackman-Harris windowed, by a radix-2 FFT; bin i is i x 48000 / count Hz.
inline std::vector<double> Spectrum(const std::vector<int16_t>& samples,
                                    int64_t from, size_t count) {
  std::vector<std::complex<double>> x(count);
  const double pi = std::numbers::pi;
  for (size_t i = 0; i < count; ++i) {
    const double t = 2 * pi * static_cast<double>(i) / (count - 1);
    const double window = 0.35875 - 0.48829 * std::cos(t) +
                          0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    x[i] = Fraction(samples[static_cast<size_t>(from) + i]) * window;
  }
  for (size_t i = 1, j = 0; i < count; ++i) {
    size_t bit = count >> 1;
    for (; j & bit; bit >>= 1) {
      j ^= bit;
    }
    j ^= bit;
    if (i < j) {
      std::swap(x[i], x[j]);
    }
  }
  for (size_t length = 2; length <= count; length <<= 1) {
    const std::complex<double> turn =
        std::polar(1.0, -2 * pi / static_cast<double>(length));
    for (size_t start = 0; start < count; start += length) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < length / 2; ++k) {
        const auto even = x[start + k];
        const auto odd = x[start + k + length / 2] * w;
        x[start + k] = even + odd;
        x[start + k + length / 2] = even - odd;
        w *= turn;
      }
    }
  }
  std::vector<double> magnitude(count / 2 + 1);
  for (size_t i = 0; i < magnitude.size(); ++i) {
    magnitude[i] = std::abs(x[i]);
  }
  return magnitude;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_SAMPLE_ANALYSIS_H_
