// The speaker synthesis and the sample timer on any stream of port writes
// (gate on and off, square-wave mode, divisors) and waits (samples or timer
// ticks), with the final samples taken now and then. Every sample taken is
// inside full scale (never at the clipping limits); once the gate has closed
// and its step has passed, and after a silencing, every sample is exactly 0
// until the gate opens again; each tick runs at its own sample,
// round(k x 2048 x 48000 / 1193180) samples after the timer's start.
// A level that is not a number reaches the conversion to a 16-bit sample,
// which the undefined-behaviour sanitizer reports.
//
// Each operation is a byte (its low three bits) and its arguments:
// 0 gate on, 1 gate off, 2 square-wave mode, 3 divisor (two bytes, low
// first), 4 a wait of samples (two bytes), 5 a wait of ticks (one byte),
// 6 take up to 8 x (one byte) final samples, 7 install (0) or remove (1)
// the tick handler, silence (2), or take every final sample (3).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "simulated_sound.h"
#include "sound/ports.h"
#include "sound/sample_timer.h"
#include "sound/speaker_synth.h"

namespace zorvelin::fuzzing {
namespace {

// A change at the cursor is spread over the samples up to this many after
// it; from there on its step has passed.
constexpr int64_t kStepReach = SpeakerSynth::kLookahead + 2;
// At most this much simulated time per input (about 1.4 s of sound).
constexpr int64_t kMostSamples = int64_t{1} << 16;

// The sample at which tick k falls after the run's start, worked out in long
// double: exact for any count of ticks an input can reach.
int64_t ExpectedTickSample(uint64_t k) {
  return std::llround(static_cast<long double>(k) * 2048 * 48000 /
                      static_cast<long double>(kTimerClockHz));
}

class Harness final : public TickHandler {
 public:
  Harness(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void Run() {
    while (at_ < size_) {
      const uint8_t op = Next();
      switch (op & 7) {
        case 0:
          SetGate(true);
          break;
        case 1:
          SetGate(false);
          break;
        case 2:
          synth().SetSquareWaveMode();
          break;
        case 3: {
          const uint16_t low = Next();
          synth().SetDivisor(static_cast<uint16_t>(low | Next() << 8));
          break;
        }
        case 4: {
          const uint16_t low = Next();
          WaitSamples(low | Next() << 8);
          break;
        }
        case 5:
          for (int n = Next(); n > 0 && Within(); --n) {
            timer_.RunNextTick();
          }
          break;
        case 6:
          Take(8 * int64_t{Next()});
          break;
        default:
          Control(Next() & 3);
      }
    }
    // Long enough after the end for every step to pass, all of it taken.
    if (!gate_) {
      WaitSamples(4 * kStepReach);
      Take(synth().final_frames());
    }
  }

  bool OnTick() override {
    const uint64_t k = ticks_run_++;
    if (synth().cursor() != run_start_ + ExpectedTickSample(k)) {
      Fail("a tick ran away from its sample");
    }
    return false;
  }

 private:
  SpeakerSynth& synth() { return timer_.synth(); }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Within() { return synth().cursor() < kMostSamples; }

  void SetGate(bool on) {
    if (on) {
      silent_from_.reset();
    } else if (gate_) {
      silent_from_ = synth().cursor() + kStepReach;
    }
    gate_ = on;
    synth().SetGate(on);
  }

  void WaitSamples(int64_t samples) {
    if (Within()) {
      timer_.RenderUntil(synth().cursor() + samples);
    }
  }

  void Control(int what) {
    switch (what) {
      case 0:
        if (timer_.handler() == nullptr) {
          run_start_ = synth().cursor();
          ticks_run_ = 0;
          timer_.Install(*this);
        }
        break;
      case 1:
        timer_.Remove();
        break;
      case 2:
        synth().Silence();
        gate_ = false;
        silent_from_ = synth().taken();
        break;
      default:
        Take(synth().final_frames());
    }
  }

  void Take(int64_t wanted) {
    const int64_t frames = std::min(wanted, synth().final_frames());
    if (frames <= 0) {
      return;
    }
    const int64_t first = synth().taken();
    out_.resize(static_cast<std::size_t>(frames));
    synth().Take(out_.data(), out_.size());
    for (int64_t i = 0; i < frames; ++i) {
      const int16_t sample = out_[static_cast<std::size_t>(i)];
      if (sample == INT16_MIN || sample == INT16_MAX) {
        Fail("a sample at the limit of full scale");
      }
      if (silent_from_ && first + i >= *silent_from_ && sample != 0) {
        Fail("a sample not exactly 0 after the gate closed");
      }
    }
  }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  SampleTimer timer_{SpeakerSettings{1.0, IdealSpeakerModel()}};
  bool gate_ = false;
  // The first sample that must be exactly 0 while the gate stays closed;
  // nothing while it is open. Nothing has sounded before the first opening.
  std::optional<int64_t> silent_from_ = 0;
  int64_t run_start_ = 0;
  uint64_t ticks_run_ = 0;
  std::vector<int16_t> out_;
};

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  zorvelin::fuzzing::Harness harness(data, size);
  harness.Run();
  return 0;
}
