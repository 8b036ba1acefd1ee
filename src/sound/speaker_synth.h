// The PC speaker as a stream of 48000 Hz samples: channel 2's square wave let
// through by the gate, swinging symmetrically around the silence at 0, and
// rendered band-limited so that nothing above 24 kHz folds back.
#ifndef ZORVELIN_SOUND_SPEAKER_SYNTH_H_
#define ZORVELIN_SOUND_SPEAKER_SYNTH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvelin {

inline constexpr uint32_t kSampleRateHz = 48000;

// Tick k of a run begins round(k x 2048 x 48000 / 1193180) samples after the
// run's start, in exact integer arithmetic, so that durations never drift.
int64_t TickSample(uint64_t k);

// The synthesis works on one time line of samples. Changes to the speaker
// take effect at the cursor; AdvanceTo moves the cursor on, producing every
// edge of the wave on the way. Samples lie a few places behind the cursor
// before they are final (each edge is spread over neighbouring samples on
// both sides), and Take hands final samples out in order.
//
// Each edge of the square wave is placed at its exact time (the timer clock
// and the sample clock meet every 59659 samples, so times are kept as whole
// multiples of 1 / (48000 x 59659) s) as a band-limited step: the difference
// of a Kaiser-windowed sinc's integral, tabulated at 2048 sub-sample phases.
// The steps' running sum is the output; no filter shapes it, so a held level
// stays flat and the output is exactly 0 once the gate's step has passed.
class SpeakerSynth {
 public:
  // Samples below cursor() - kLookahead are final.
  static constexpr int64_t kLookahead = 15;
  // The cursor starts this far into the stream, so that even an edge at the
  // very start has the samples before it that its step reaches into.
  static constexpr int64_t kLeadIn = 16;
  // The level of the sounding wave: -12 dBFS RMS, for the PC speaker is
  // loud beside other sound.
  static constexpr double kAmplitude = 0.25118864315095801;

  // `level` scales the wave: 1 is kAmplitude, 0 silence.
  explicit SpeakerSynth(double level = 1.0);

  // Bits 0 and 1 of the speaker control port.
  void SetGate(bool on);
  // Control byte 0xB6: the wave stands still until the next count.
  void SetSquareWaveMode();
  // Channel 2's count; 0 stands for 65536, as the timer takes it.
  void SetDivisor(uint16_t divisor);

  // Moves the cursor on to `sample` (never back).
  void AdvanceTo(int64_t sample);
  // Fills `out` with the next `frames` samples, which must be final.
  void Take(int16_t* out, size_t frames);
  // Drops every sample not yet taken and switches the gate off: the output
  // is exact silence from the next sample taken.
  void Silence();

  int64_t cursor() const { return cursor_; }
  // The first sample from which the output stays exact silence until the
  // speaker is changed again: past the last step's reach once the wave has
  // stopped; the cursor while it sounds.
  int64_t silent_from() const;
  // The next sample Take hands out.
  int64_t taken() const { return base_; }
  // Samples that Take may hand out now.
  int64_t final_frames() const { return cursor_ - kLookahead - base_; }

 private:
  bool Sounding() const;
  // The speaker's level from the gate, the count and channel 2's output.
  double Level() const;
  void StartWave();
  // A step of `height` at time `time` (in units of 1 / (48000 x 59659) s).
  void Step(int64_t time, double height);

  double amplitude_;  // kAmplitude at the chosen level
  bool gate_ = false;
  bool counting_ = false;
  uint16_t divisor_ = 0;
  bool high_ = true;          // channel 2's output level
  int64_t next_edge_ = 0;     // time of the wave's next edge while sounding
  int64_t cursor_ = 0;        // in samples
  int64_t base_ = 0;          // the sample held in steps_[0]
  std::vector<float> steps_;  // step differences of the samples from base_
  size_t used_ = 0;           // steps_ beyond this are zero
  double output_ = 0;         // the running sum at base_
  // The steps not yet wholly taken, in the order they were made, and the
  // exact sum of the heights of those that were.
  struct PendingStep {
    int64_t first;  // the first sample the step reaches
    int64_t last;   // and the last
    double height;
  };
  std::vector<PendingStep> pending_;
  size_t pending_head_ = 0;
  double settled_ = 0;
  // One past the last sample that the latest step reaches.
  int64_t steps_end_ = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SPEAKER_SYNTH_H_
