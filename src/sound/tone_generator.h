// The tone generator: the ring of note events between the music interpreter
// and the timer tick, and the tick handler that sounds each event on the
// speaker for an exact number of ticks of 2048 / 1193180 s.
#ifndef ZORVELIN_SOUND_TONE_GENERATOR_H_
#define ZORVELIN_SOUND_TONE_GENERATOR_H_

#include <cstdint>

namespace zorvelin {

class SpeakerPort;
class TimerPort;

enum class QueueResult : uint8_t { kAccepted, kFull, kRejected };

// One sound of the tune, as the queue stores it in 5 bytes: kind, ticks (low
// byte first), divisor (low byte first).
struct NoteEvent {
  uint8_t kind = 0;  // 1 counted (a note's sounding part or a rest), 0 a gap
  uint16_t ticks = 0;
  uint16_t divisor = 0;
  friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

class ToneGenerator {
 public:
  // Obtains the 256-byte queue block (error 7 if it cannot be had) and puts
  // timer, speaker and counters at rest with StopSound.
  ToneGenerator(SpeakerPort& speaker, TimerPort& timer);
  ~ToneGenerator();  // StopSound, then gives the block back

  QueueResult QueueTone(uint8_t kind, uint16_t frequency_hz, uint16_t units);
  void StartSound();
  void StopSound();
  bool SoundPending();
  // The timer tick handler; the timer port calls it while the generator runs.
  void SoundTick();

  // Waits that block instead of spinning; each returns as soon as its
  // condition holds. The interpreter's wait for room: StartSound has been
  // called, and this returns when the queue has room or the generator stopped.
  void WaitForRoom();
  // The foreground wait: until SoundPending is false.
  void WaitWhilePending();
  // The driver's end-of-tune wait: until the generator has stopped by itself
  // and the device has played everything rendered.
  void WaitForEnd();

  // State, for tests and diagnostics.
  bool running() const;
  uint16_t waiting_notes() const;
  uint16_t remaining_ticks() const;
  uint16_t byte_count() const;
  uint8_t clock_divider() const;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_TONE_GENERATOR_H_
