#include "sound/midi_writer.h"

#include <initializer_list>
#include <optional>
#include <string>

namespace zorvelin {

namespace {

// The longest delta time a variable-length quantity holds (four bytes).
constexpr uint64_t kLongestDelta = 0x0FFFFFFF;

void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// The events of the track, each after its delta time.
class Track {
 public:
  void Meta(uint64_t at_ticks, uint8_t type, std::string_view data) {
    Delta(at_ticks);
    events_ += '\xFF';
    events_ += static_cast<char>(type);
    AppendVariableLength(events_, static_cast<uint32_t>(data.size()));
    events_.append(data);
  }
  void Channel(uint64_t at_ticks, std::initializer_list<uint8_t> bytes) {
    Delta(at_ticks);
    for (uint8_t byte : bytes) {
      events_ += static_cast<char>(byte);
    }
  }
  const std::string& events() const { return events_; }

 private:
  void Delta(uint64_t at_ticks) {
    uint64_t delta = at_ticks - last_ticks_;
    // A silence longer than a delta time holds (43 hours) is bridged by
    // empty text events, which players and readers pass over.
    while (delta > kLongestDelta) {
      AppendVariableLength(events_, static_cast<uint32_t>(kLongestDelta));
      events_.append("\xFF\x01\x00", 3);
      delta -= kLongestDelta;
    }
    AppendVariableLength(events_, static_cast<uint32_t>(delta));
    last_ticks_ = at_ticks;
  }

  std::string events_;
  uint64_t last_ticks_ = 0;
};

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kTrackName = 0x03;
constexpr uint8_t kEndOfTrack = 0x2F;
constexpr uint8_t kSetTempo = 0x51;
constexpr uint8_t kTimeSignature = 0x58;

}  // namespace

void AppendVariableLength(std::string& out, uint32_t value) {
  char groups[4];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && count < 4);
  while (count > 1) {
    out += static_cast<char>(groups[--count] | 0x80);
  }
  out += groups[0];
}

std::string_view MidiFileStart() {
  // "MThd", a 6-byte chunk: format 0, one track, the division.
  static constexpr char kStart[] = {
      'M',
      'T',
      'h',
      'd',
      0,
      0,
      0,
      6,
      0,
      0,
      0,
      1,
      static_cast<char>(kMidiTicksPerQuarter >> 8),
      static_cast<char>(kMidiTicksPerQuarter & 0xFF)};
  return std::string_view(kStart, sizeof kStart);
}

std::string MidiFile(const Timeline& timeline, std::string_view title) {
  Track track;
  track.Meta(0, kTrackName, title);
  std::string tempo;
  AppendBigEndian(tempo, kMidiTempoMicroseconds, 3);
  track.Meta(0, kSetTempo, tempo);
  // 4/4; a click every 24 MIDI clocks (a quarter); 8 32nds to the quarter.
  track.Meta(0, kTimeSignature, std::string_view("\x04\x02\x18\x08", 4));
  track.Channel(0, {kProgramChange, kSquareLeadProgram});
  for (const Stretch& stretch : timeline.stretches) {
    const std::optional<uint8_t> note = stretch.midi_note();
    if (!note) {
      continue;
    }
    track.Channel(stretch.start_ticks, {kNoteOn, *note, kMidiVelocity});
    track.Channel(stretch.start_ticks + stretch.ticks, {kNoteOff, *note, 0});
  }
  track.Meta(timeline.length_ticks, kEndOfTrack, "");

  std::string file(MidiFileStart());
  file += "MTrk";
  AppendBigEndian(file, track.events().size(), 4);
  file += track.events();
  return file;
}

}  // namespace zorvelin
