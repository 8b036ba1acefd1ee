// The note sequencer: walks the value list in pairs of note and length,
// builds the music command string of "l" and "n" commands and has it played.
#ifndef ZORVELIN_SEQUENCER_PLAY_SONG_H_
#define ZORVELIN_SEQUENCER_PLAY_SONG_H_

#include "sequencer/number.h"
#include "sound/music.h"
#include "support/console.h"
#include "support/error.h"
#include "support/string_space.h"

namespace zorvelin {

class ToneGenerator;

// Plays the song whose value list `value_list` holds (never changed), with
// one "." on the console per step of the walk. `music_string` is the
// procedure's local text variable for the music command string. Its calls
// are the program's own, marked on `site`. Returns as PlayMusic returns.
void PlaySong(StringSpace& space, Numbers& numbers, Console& console,
              CallSite& site, MusicState& music, ToneGenerator& generator,
              float length_scale, Text value_list, Text music_string);

}  // namespace zorvelin

#endif  // ZORVELIN_SEQUENCER_PLAY_SONG_H_
