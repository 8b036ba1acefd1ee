// The note sequencer: walks the value list in pairs of note and length,
// builds the music command string of "l" and "n" commands and has it played.
#ifndef ZORVELIN_SEQUENCER_PLAY_SONG_H_
#define ZORVELIN_SEQUENCER_PLAY_SONG_H_

#include <cstdint>
#include <functional>
#include <span>

#include "numbers/number.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/string_space.h"

namespace zorvelin {

struct SongContext;

// Hands the finished music command string to the player (PlayMusic in the
// program).
using MusicPlayer = std::function<void(std::span<const uint8_t>)>;

// Plays the song whose value list `value_list` holds (never changed), with
// one "." on the context's console per step of the sequencer's pass.
// `music_string` is the procedure's local text variable for the music command
// string. Its calls are the program's own, marked on the context's call site.
// Returns as `play` returns. The value being converted and where each pair's
// commands begin in the music command string are reported to the context's
// observer. Raises what the conversions raise for a value
// (kIllegalFunctionCall, kOverflow, kTypeMismatch), kOutOfStringSpace, and
// whatever `play` raises.
void PlaySong(const SongContext& context, Numbers& numbers, float length_scale,
              Text value_list, Text music_string, const MusicPlayer& play);

}  // namespace zorvelin

#endif  // ZORVELIN_SEQUENCER_PLAY_SONG_H_
