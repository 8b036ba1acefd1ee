// Test helpers for the audio backends: a stand-in for the tone generator that
// plays a list of events through the ports the way the generator drives
// them, reading sound files back, and measuring what the samples hold.
#ifndef ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_
#define ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/backends.h"
#include "sound/ports.h"
#include "sound/speaker_synth.h"
#include "support/sound_file.h"

namespace zorvelin::testing {

struct Event {
  uint16_t ticks;
  uint16_t divisor;
};

// Starts the wave like StartSound, gives each event its ticks and its
// divisor at its first tick, and stops like the generator after the last
// one: gate off and timer back at the next tick.
class EventPlayer final : public TickHandler {
 public:
  EventPlayer(SoundBackend& backend, std::vector<Event> events)
      : speaker_(backend.speaker()),
        timer_(backend.timer()),
        events_(std::move(events)) {}
  ~EventPlayer() { Stop(); }

  // Both run `also` with the lock still held, to look at the backend at
  // that very moment.
  template <typename Also = void (*)()>
  void Start(Also also = [] {}) {
    InterruptsDisabled interrupts_disabled(timer_);
    timer_.InstallTickSource(*this);
    speaker_.SetSquareWaveMode();
    speaker_.SetGate(true);
    running_ = true;
    also();
  }
  // What StopSound does to the ports, from the program's side.
  template <typename Also = void (*)()>
  void Stop(Also also = [] {}) {
    InterruptsDisabled interrupts_disabled(timer_);
    if (running_) {
      speaker_.SetGate(false);
      timer_.RemoveTickSource();
      running_ = false;
    }
    also();
  }
  // Until the player has stopped by itself, as the timer port waits: ticks
  // run here in simulated time, elsewhere this sleeps.
  void WaitForEnd() {
    InterruptsDisabled interrupts_disabled(timer_);
    timer_.WaitUntil([this] { return !running_; });
  }
  bool running() {
    InterruptsDisabled interrupts_disabled(timer_);
    return running_;
  }
  uint64_t ticks_run() {
    InterruptsDisabled interrupts_disabled(timer_);
    return ticks_run_;
  }

  bool OnTick() override {
    ++ticks_run_;
    if (remaining_ != 0 && --remaining_ != 0) {
      return false;
    }
    if (next_ == events_.size()) {
      speaker_.SetGate(false);
      running_ = false;
      timer_.RemoveTickSource();
      return true;
    }
    remaining_ = events_[next_].ticks;
    speaker_.SetDivisor(events_[next_].divisor);
    ++next_;
    return false;
  }

 private:
  SpeakerPort& speaker_;
  TimerPort& timer_;
  std::vector<Event> events_;
  size_t next_ = 0;
  uint32_t remaining_ = 0;
  uint64_t ticks_run_ = 0;
  bool running_ = false;
};

// Captures what is written to a FILE*, such as a backend's diagnostics.
struct Diagnostics {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ~Diagnostics() { std::free(text); }
  std::string Close() {
    std::fclose(stream);
    return std::string(text, size);
  }
};

// A fresh path in the test's temporary directory.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zorvelin-" +
         std::to_string(getpid()) + "-" + name;
}

// Renders `events` in simulated time to `path`; the first run starts at
// SpeakerSynth::kLeadIn.
inline void RenderToFile(const std::string& path,
                         const std::vector<Event>& events) {
  std::string reason;
  auto backend = OpenFileBackend(path, nullptr, &reason);
  if (backend == nullptr) {
    throw std::runtime_error("cannot render to " + path + ": " + reason);
  }
  EventPlayer player(*backend, events);
  player.Start();
  player.WaitForEnd();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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

#endif  // ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_
