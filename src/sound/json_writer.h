// A timeline as JSON for tools: the tick rate, the length, and one entry
// for each stretch of sound or silence, in order. Bytes only; where they go
// is the caller's business.
#ifndef ZORVELIN_SOUND_JSON_WRITER_H_
#define ZORVELIN_SOUND_JSON_WRITER_H_

#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin {

// The document's first bytes, the same for every timeline: a render writes
// them first to find a disk already full.
std::string_view TimelineJsonStart();

// One object:
//   {"title": "frere.txt", "ticks_per_second": 582.607421875,
//    "length_ticks": 448, "stretches": [
//     {"start_tick": 0, "ticks": 130, "sounding": true, "divisor": 2281,
//      "frequency_hz": 523.095, "midi_note": 72},
//     {"start_tick": 130, "ticks": 18, "sounding": false, "divisor": 18,
//      "frequency_hz": 66287.778, "midi_note": null}, ...]}
// one stretch to a line. A speaker that is off has divisor 0 and frequency
// null. The title is `title` as a JSON string: its UTF-8 as it is, control
// characters escaped ("\u001f"), and every byte sequence that is not UTF-8
// as U+FFFD.
std::string TimelineJson(const Timeline& timeline, std::string_view title);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_JSON_WRITER_H_
