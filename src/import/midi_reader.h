// A Standard MIDI File read into its notes, tempo map and markers. Input
// from strangers: every byte string ends either in a MidiSong or in one
// MidiFault naming what is wrong and the byte offset where it was found.
#ifndef ZORVELIN_IMPORT_MIDI_READER_H_
#define ZORVELIN_IMPORT_MIDI_READER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvelin {

// A fault in the file: what it is, and the offset of the byte it was found
// at (counted from 0).
class MidiFault : public std::runtime_error {
 public:
  MidiFault(const std::string& what, std::size_t offset)
      : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// One note, from its note-on to its note-off, in ticks from the start of
// the file's time line.
struct MidiNote {
  uint64_t start = 0;
  uint64_t end = 0;     // never before start
  uint16_t track = 0;   // counted from 0
  uint8_t channel = 0;  // 0 to 15; 9 is the percussion channel
  uint8_t key = 0;
  uint8_t velocity = 0;
};

struct MidiTempo {
  uint64_t tick = 0;
  uint32_t microseconds_per_quarter = 500000;
};

struct MidiSong {
  uint16_t format = 0;
  uint16_t tracks = 0;
  // Ticks to the quarter note; for a file timed in SMPTE frames, the ticks
  // of a second, with a tempo of one second to the quarter, so that the
  // rest of the program need not tell the two apart.
  uint32_t ticks_per_quarter = 0;
  bool smpte = false;
  // Every note in order of start (then track, then key).
  std::vector<MidiNote> notes;
  // The tempo map, in order, the first at tick 0 (500000 when the file
  // sets none there); one tempo for a file timed in frames.
  std::vector<MidiTempo> tempos;
  // Where a marker event whose text is "rest" stands: the rests of a score
  // as this program's own MIDI export writes them.
  std::vector<uint64_t> rest_marks;
  // The latest end of a track (its end-of-track event, or its last event).
  uint64_t end = 0;
  // Note-ons of a key already sounding on its channel, which end the note
  // before them.
  std::size_t restruck = 0;

  // Where each tempo of the map starts, in seconds (MapTempos).
  std::vector<double> tempo_seconds;

  // Works out tempo_seconds once the tempo map is complete.
  void MapTempos();
  // Seconds from the start to `tick` under the tempo map.
  double Seconds(uint64_t tick) const;
  // The microseconds to the quarter in force at `tick`.
  uint32_t TempoAt(uint64_t tick) const;
};

// Reads the whole file. Formats 0, 1 and 2 (the tracks of format 2, each
// its own piece, one after another); running status; SysEx and meta events
// of any length; a note-on at velocity 0 as a note-off; a track without its
// end-of-track event ends where its chunk does. Chunks of other kinds are
// passed over. Raises MidiFault.
MidiSong ReadMidi(std::span<const uint8_t> bytes);

}  // namespace zorvelin

#endif  // ZORVELIN_IMPORT_MIDI_READER_H_
