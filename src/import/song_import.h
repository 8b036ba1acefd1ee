// What a MIDI file or a boot tune becomes: one voice picked from its notes
// by a rule, timed by the written note values or by its seconds, and
// written as a song file (one value a line, labelled by bar and beat) or as
// a music command string for zorvelin-tune.
#ifndef ZORVELIN_IMPORT_SONG_IMPORT_H_
#define ZORVELIN_IMPORT_SONG_IMPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/midi_reader.h"

namespace zorvelin {

struct VoiceRule {
  enum class Kind : uint8_t { kHighest, kLowest, kNewest, kTrack, kChannel };
  Kind kind = Kind::kHighest;
  int number = 0;  // the track or channel, counted from 1
};

// "highest", "lowest", "newest", "track:N" (1 to 65535), "channel:N" (1 to
// 16); nullopt for anything else.
std::optional<VoiceRule> ParseVoiceRule(std::string_view text);

enum class TimeMode : uint8_t { kScore, kReal };

// One stretch of the one-voice tune, in the file's ticks: a note from
// `start` to `end` that sounds until `sound_end`, or a rest.
struct Slot {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t sound_end = 0;
  int key = -1;  // the MIDI key; -1 for a rest
};

struct Voice {
  // One after another from tick 0 to the file's end.
  std::vector<Slot> slots;
  // Notes the rule left out (the percussion channel's among them).
  std::size_t dropped = 0;
};

// The notes the rule keeps, at most one sounding at a time: a note enters
// the tune only at its own start, when the rule picks it among the notes
// starting then and the one sounding (highest, lowest) or among those
// starting then (newest, the highest of them; track and channel, the
// highest of that track's or channel's). The percussion channel (10) is
// left out unless the rule names it. A note that sounds less than 7/10 of
// the way to the next start is followed by a rest, unless the file marks
// its rests (as this program's own export does).
Voice PickVoice(const MidiSong& song, const VoiceRule& rule);

struct Imported {
  std::string text;  // the song file or the music string
  // Lines for standard error, each ending in a line feed: the notes
  // dropped, the largest difference from the file's times and where.
  std::string report;
};

// The song file (CR LF, each line a label, a TAB and one value): a pair of
// lines for each note or rest, at tempo 120, in note values of 1/1 to 1/64
// of a whole note; a value no single length gives is a sum of lengths, each
// a pair of the same note. Keys beyond the song's range (C2 to B7) move by
// octaves into it.
Imported ImportSong(const MidiSong& song, const Voice& voice, TimeMode mode);

// The music string for zorvelin-tune: tempo, articulation, notes (N) and
// rests (P) with their lengths and dots, chosen so that the speaker's times
// follow the file's seconds.
Imported ImportTune(const MidiSong& song, const Voice& voice, TimeMode mode);

// A boot tune, "TEMPO PITCH DURATION ...": pitch in Hz (0 a rest), each
// duration in beats of 60/TEMPO s. `text` may be that line, a file's text
// holding it, or a GRUB_INIT_TUNE= line (quoted or not). Read as a one-track
// MIDI song of one tick a beat at that tempo, each pitch its nearest key.
// Raises MidiFault (the offset in `text`) for anything else.
MidiSong ReadBootTune(std::string_view text);

}  // namespace zorvelin

#endif  // ZORVELIN_IMPORT_SONG_IMPORT_H_
