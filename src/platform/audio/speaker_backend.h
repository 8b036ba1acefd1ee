// The machine's own PC speaker through the kernel's pcspkr input device:
// every change of what the speaker sounds is one SND_TONE event, and the
// ticks come from the real-time clock of the silent backend.
#ifndef ZORVELIN_PLATFORM_AUDIO_SPEAKER_BACKEND_H_
#define ZORVELIN_PLATFORM_AUDIO_SPEAKER_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sound/sound_backend.h"

namespace zorvelin {

// The kernel's PIT_TICK_RATE: the pcspkr driver loads channel 2 with
// kKernelTimerClockHz / value (integer division) for a tone of `value` Hz.
inline constexpr uint32_t kKernelTimerClockHz = 1193182;
// The driver sounds values from 21 to 32766 Hz; any other is silence.
inline constexpr uint16_t kLowestToneHz = 21;
inline constexpr uint16_t kHighestToneHz = 32766;
// Below this divisor the tone is above 23.9 kHz, beyond hearing (the rest
// and gap divisor 18 is 66 kHz): the speaker is kept silent, as the rendered
// sound is.
inline constexpr uint16_t kLowestAudibleDivisor = 50;

// The SND_TONE value that sounds channel 2's `divisor`: the Hz whose kernel
// divisor comes nearest to it (the larger kernel divisor of two equally
// near, which is nearer in pitch), and of the Hz that give that kernel
// divisor the one nearest 1193180 / divisor (the lower of two). 0 for a
// divisor beyond hearing.
uint16_t SpeakerToneHz(uint16_t divisor);

// The speaker at `path`, or the first /dev/input/event* device whose EV_SND
// bits hold SND_TONE when `path` is empty. What `path` is, is found out
// before anything is opened for writing: an input device whose sysfs bits
// hold SND_TONE, a FIFO (waited for up to 3 s for a reader), or a regular
// file that is new, empty or already a capture of speaker events (whole
// input_events of type EV_SND or EV_SYN), which is written as a render is
// and put in place by Finish. Each gets the same events (24-byte
// input_events, the time the steady clock's). A device or a FIFO is the
// run's alone: another run that has it is named in the refusal. The speaker
// is silenced as soon as it is opened, and by a fatal signal (a crash, an
// abort, a broken pipe that ends the run) before the process dies of it.
// Null when it cannot be had, with a line in `reason` that names what was
// tried and what to do about it.
//
// Writes happen under the timer port's interrupt lock, from whichever thread
// changes the speaker; a write that fails is remembered, nothing more is
// written, and Finish says why.
std::unique_ptr<SoundBackend> OpenSpeakerBackend(const std::string& path,
                                                 std::string* reason);

// Silences the speaker device or FIFO that is open, if one is, and writes
// nothing to it after: for a handler of a signal that ends the process,
// in which it is safe.
void SilenceSpeakerForFault();

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SPEAKER_BACKEND_H_
