// What the reader, the sequencer and the player tell about the song as they go,
// for whoever wants to know more than the string space keeps (the hints).
// The observer itself hears nothing: a run without hints uses it as it is.
#ifndef ZORVELIN_RUNTIME_SONG_OBSERVER_H_
#define ZORVELIN_RUNTIME_SONG_OBSERVER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvelin {

class SongObserver {
 public:
  virtual ~SongObserver() = default;

  // The reader's reports: the song file is about to be opened; it is open;
  // a line was read and `last_field` taken from it (each comma in the field
  // starts one more value).
  virtual void OpeningSong() {}
  virtual void SongOpened() {}
  virtual void LineRead(std::span<const uint8_t> /*line*/,
                        std::span<const uint8_t> /*last_field*/) {}

  // The sequencer's reports: value `number` (the first is 1) is being
  // converted, so an error raised before Converted() is its own; the pair's
  // length and note commands begin at these offsets of the music command
  // string.
  virtual void Converting(std::size_t /*number*/) {}
  virtual void Converted() {}
  virtual void PairJoined(std::size_t /*length_command*/,
                          std::size_t /*note_command*/) {}

  // Where the player is to write the offset of the command it executes
  // while the music command string plays (null: nowhere); Played() once it
  // has played.
  virtual std::size_t* Playing() { return nullptr; }
  virtual void Played() {}

  // The error the run raised, as its handler takes it.
  virtual void ErrorRaised(uint16_t /*code*/) {}
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_SONG_OBSERVER_H_
