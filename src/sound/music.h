// The music string interpreter: reads a music command string command by
// command and queues its notes and rests on the tone generator, keeping the
// music settings from call to call.
#ifndef ZORVELIN_SOUND_MUSIC_H_
#define ZORVELIN_SOUND_MUSIC_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvelin {

class ToneGenerator;

enum class Articulation : uint8_t { kNormal, kLegato, kStaccato };
enum class PlayMode : uint8_t { kForeground, kBackground };

struct MusicState {
  uint8_t tempo = 120;
  uint8_t default_length = 4;
  uint8_t octave = 4;
  Articulation articulation = Articulation::kNormal;
  PlayMode play_mode = PlayMode::kForeground;
  // Set while a note whose sounding part is queued waits for room for its gap.
  bool part_queued = false;
  friend bool operator==(const MusicState&, const MusicState&) = default;
};

// Plays `text`. Raises numbered errors. When `command_position` is given, it
// holds, before each command is executed, the 0-based offset in `text` of the
// command's first character, so that a caller can say where an error arose.
void PlayMusic(MusicState& state, ToneGenerator& generator,
               std::span<const uint8_t> text,
               std::size_t* command_position = nullptr);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_MUSIC_H_
