// What the speaker did, as a timeline of stretches counted in timer ticks,
// and the simulated speaker and timer that record it as fast as the CPU
// allows. The MIDI, piano-roll and JSON writers read it.
#ifndef ZORVELIN_SOUND_TIMELINE_H_
#define ZORVELIN_SOUND_TIMELINE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sound/ports.h"

namespace zorvelin {

// 1193180 / 2048: exact in binary and in decimal (582.607421875).
inline constexpr double kTicksPerSecond =
    static_cast<double>(kTimerClockHz) / kTickClockPeriods;

// A count below this puts channel 2's tone above 23.8 kHz, beyond hearing
// (the silence divisor 18 is about 66 kHz): such a stretch is silence.
inline constexpr uint16_t kLowestAudibleDivisor = 50;

// One stretch of the timeline: from one change of the speaker to the next.
// Each count written to channel 2 begins a stretch, even when it is the
// count already sounding, because the generator writes one count for each
// event it sounds (a note's sounding part, its gap, a rest).
struct Stretch {
  uint64_t start_ticks = 0;
  uint64_t ticks = 0;  // never 0: a change that lasts no tick is not kept
  // The count that channel 2 sounds, or 0 while the gate is off or the
  // channel has no count (a speaker that is off).
  uint16_t divisor = 0;

  bool sounding() const { return divisor >= kLowestAudibleDivisor; }
  // 1193180 / divisor; 0 for a speaker that is off.
  double freq_hz() const;
  // The nearest equal-tempered MIDI note (69 is A at 440 Hz) to freq_hz(),
  // kept within 0 to 127; none for silence.
  std::optional<uint8_t> midi_note() const;
  friend bool operator==(const Stretch&, const Stretch&) = default;
};

// The whole run: its stretches in order, each starting where the one before
// ended, and its length (where the last stretch ends).
struct Timeline {
  std::vector<Stretch> stretches;
  uint64_t length_ticks = 0;
};

// The nearest equal-tempered MIDI note to `freq_hz`, kept within 0 to 127.
uint8_t NearestMidiNote(double freq_hz);

// Scientific pitch name of a MIDI note: 60 is "C4", 61 "C#4".
std::string MidiNoteName(uint8_t note);

// `bytes` as text fit for a UTF-8 document: every byte sequence that is not
// UTF-8, and every control character, becomes U+FFFD. A song's name is
// whatever bytes its file name has.
std::string Utf8Text(std::string_view bytes);

// The speaker and timer ports over simulated time. Ticks run only inside
// WaitUntil, one after another as fast as the CPU allows, so the same run
// always gives the same timeline. A run of the generator starts at the tick
// where the last one stopped, so no time passes between runs, as in a file
// render. Every change of the speaker is recorded at the tick it happens
// in: a change made inside tick k of a run, or before its first tick, falls
// at that tick's place on the timeline.
class TimelineRecorder final : public SpeakerPort, public TimerPort {
 public:
  // The timeline so far, the stretch still under way ended at the current
  // tick. Called with interrupts enabled.
  Timeline Take();

  void SetGate(bool on) override;
  void SetSquareWaveMode() override;
  void SetDivisor(uint16_t divisor) override;

  void DisableInterrupts() override { interrupt_lock_.lock(); }
  void EnableInterrupts() override { interrupt_lock_.unlock(); }
  void InstallTickSource(TickHandler& handler) override;
  void RemoveTickSource() override { handler_ = nullptr; }
  // The interrupts are let in every kTicksBetweenInterrupts ticks, so that
  // another thread (the signal road stopping the sound) is never held up
  // for a whole tune, and the run does not pay for an unlock and a lock at
  // every tick (a third of a render's time), as the sound-file render does.
  void WaitUntil(const std::function<bool()>& done) override;

  // About what one chunk of a sound-file render holds: 0.08 s of the tune,
  // worked through in far less.
  static constexpr int kTicksBetweenInterrupts = 48;

 private:
  // Ends the stretch under way at the current tick and begins the next one
  // with what the speaker now sounds.
  void Changed();

  std::mutex interrupt_lock_;
  TickHandler* handler_ = nullptr;
  uint64_t run_start_ticks_ = 0;
  uint64_t next_tick_ = 0;  // of the run
  uint64_t now_ticks_ = 0;  // the tick the last change or tick fell at

  bool gate_ = false;
  bool counting_ = false;  // channel 2 has a count since square-wave mode
  uint16_t divisor_ = 0;
  Stretch current_;
  std::vector<Stretch> stretches_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_TIMELINE_H_
