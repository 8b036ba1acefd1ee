// A timeline as a Standard MIDI File: format 0, one track, one MIDI tick for
// each timer tick, a note for each sounding stretch on a General MIDI square
// lead. Bytes only; where they go is the caller's business.
#ifndef ZORVELIN_SOUND_MIDI_WRITER_H_
#define ZORVELIN_SOUND_MIDI_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin {

// The division: MIDI ticks to the quarter note. A quarter note is 300 timer
// ticks at the tempo every song file plays at (120: 200 duration units of
// 1.5 ticks each), so bars and beats come out right in a notation program.
inline constexpr uint16_t kMidiTicksPerQuarter = 300;
// The tempo, in microseconds to the quarter note: 300 ticks of
// 2048 / 1193180 s are 514926.5 us. The format takes whole microseconds, so
// a MIDI tick lasts 1716.420 us where a timer tick lasts 1716.422 us: one
// part in a million, 1.2 ms in twenty minutes.
inline constexpr uint32_t kMidiTempoMicroseconds = 514926;
// General MIDI program 81, "Lead 1 (square)", counted from 0 as the
// program-change message carries it.
inline constexpr uint8_t kSquareLeadProgram = 80;
inline constexpr uint8_t kMidiVelocity = 100;

// The file's first 14 bytes (the header chunk), the same for every
// timeline: a render writes them first to find a disk already full.
std::string_view MidiFileStart();

// The whole file: the header chunk, then one track holding the track name
// `title`, the tempo, a 4/4 time signature, the program change and, for each
// sounding stretch, a note-on at its start and a note-off at its end (a
// note-off comes before a note-on at the same tick), on channel 1; the end
// of the track at the timeline's end, so a closing rest keeps its length.
// A tempo change in the music string shows as notes of other lengths: a
// tempo event would change the length of a MIDI tick.
std::string MidiFile(const Timeline& timeline, std::string_view title);

// A MIDI variable-length quantity (7 bits a byte, most significant first,
// the top bit set on all but the last), as delta times and lengths take it;
// `value` at most 0x0FFFFFFF.
void AppendVariableLength(std::string& out, uint32_t value);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_MIDI_WRITER_H_
