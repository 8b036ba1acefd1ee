// A timeline as a boot tune: the one line "TEMPO PITCH DURATION ..." that a
// boot loader plays from its GRUB_INIT_TUNE setting, pitch in Hz (0 for
// silence), each duration in beats of 60/TEMPO s.
#ifndef ZORVELIN_SOUND_BOOT_TUNE_WRITER_H_
#define ZORVELIN_SOUND_BOOT_TUNE_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin {

// The tempo of every boot tune written: a beat of 1 ms, so that each
// stretch starts and ends within half a millisecond of the speaker's time.
inline constexpr uint32_t kBootTuneTempo = 60000;

// The line's first bytes, the same for every timeline.
std::string_view BootTuneStart();

// The line, ending in a line feed: the tempo, then for each stretch of the
// timeline its pitch (`hz_of` its divisor, 0 for silence) and its beats,
// each stretch's end rounded to the nearest millisecond from the start.
// Stretches that round to no time at all are left out.
std::string BootTune(const Timeline& timeline, uint16_t (*hz_of)(uint16_t));

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_BOOT_TUNE_WRITER_H_
