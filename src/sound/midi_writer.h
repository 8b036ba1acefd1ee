// The music as written, as a Standard MIDI File: format 0, one track, each
// note and rest at its place in the music's own note values on a fine
// division, with tempo events that make it play in the speaker's time.
// Bytes only; where they go is the caller's business.
#ifndef ZORVELIN_SOUND_MIDI_WRITER_H_
#define ZORVELIN_SOUND_MIDI_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sound/music.h"

namespace zorvelin {

// The division: MIDI ticks to the quarter note. A whole note is 7680
// ticks, so every length 1 to 64 with its dots is within half a tick of a
// whole number of ticks (1/64 is 120, 1/3 is 2560), places are kept as
// exact fractions and rounded one by one, and nothing drifts. Above 1008,
// any two lengths 1 to 64 differ by more than a tick, so a reader can tell
// each length from the ticks it spans.
inline constexpr uint16_t kMidiTicksPerQuarter = 1920;
// General MIDI program 81, "Lead 1 (square)", counted from 0 as the
// program-change message carries it.
inline constexpr uint8_t kSquareLeadProgram = 80;
inline constexpr uint8_t kMidiVelocity = 100;
// The text of the marker event that stands at the start of each rest, so
// that rests one after another keep their own values.
inline constexpr std::string_view kRestMarker = "rest";

// The file's first 14 bytes (the header chunk), the same for every file: a
// render writes them first to find a disk already full.
std::string_view MidiFileStart();

// The whole file: the header chunk, then one track holding the track name
// `title`, a 4/4 time signature, the program change and, for each sound of
// `score` in order, a tempo event where the speaker's time needs one (the
// tempo that makes the sound end within 0.1 ms of where the speaker ends
// it, so T changes show as tempo changes), then a note-on at its place and
// a note-off after its sounding part (7/8 of the value, 3/4 staccato, all
// of it legato; a note-off comes before a note-on at the same tick), or a
// "rest" marker; the end of the track where the last value ends.
std::string MidiFile(const std::vector<PlayedSound>& score,
                     std::string_view title);

// A MIDI variable-length quantity (7 bits a byte, most significant first,
// the top bit set on all but the last), as delta times and lengths take it;
// `value` at most 0x0FFFFFFF.
void AppendVariableLength(std::string& out, uint32_t value);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_MIDI_WRITER_H_
