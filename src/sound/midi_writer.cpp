#include "sound/midi_writer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "sound/note_value.h"
#include "sound/timeline.h"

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
constexpr uint8_t kMarker = 0x06;
constexpr int64_t kWholeTicks = 4 * int64_t{kMidiTicksPerQuarter};
// A tempo is set again where the one in force would end a sound more than
// this far from the speaker's end of it.
constexpr double kLeastCorrection = 1e-4;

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

std::string MidiFile(const std::vector<PlayedSound>& score,
                     std::string_view title) {
  Track track;
  track.Meta(0, kTrackName, title);
  // 4/4; a click every 24 MIDI clocks (a quarter); 8 32nds to the quarter.
  track.Meta(0, kTimeSignature, std::string_view("\x04\x02\x18\x08", 4));
  track.Channel(0, {kProgramChange, kSquareLeadProgram});
  Fraction at;
  double speaker_seconds = 0;  // where the speaker ends the sounds so far
  double file_seconds = 0;     // and where the file ends them
  uint32_t tempo = 0;          // none set yet
  bool first = true;
  for (const PlayedSound& sound : score) {
    const Fraction value = NoteValue(sound.length, sound.dots);
    const Fraction end = at + value;
    const uint64_t start_ticks = static_cast<uint64_t>(at.Round(kWholeTicks));
    const uint64_t end_ticks = static_cast<uint64_t>(end.Round(kWholeTicks));
    const double quarters =
        static_cast<double>(end_ticks - start_ticks) / kMidiTicksPerQuarter;
    speaker_seconds +=
        NoteTicks(sound.units, sound.articulation, sound.rest).total() /
        kTicksPerSecond;
    const double ends_at = file_seconds + quarters * tempo / 1e6;
    if (quarters > 0 &&
        (first || std::fabs(ends_at - speaker_seconds) > kLeastCorrection)) {
      const double wanted = (speaker_seconds - file_seconds) * 1e6 / quarters;
      const uint32_t next =
          static_cast<uint32_t>(std::clamp(std::lround(wanted), 1L, 0xFFFFFFL));
      if (next != tempo || first) {
        std::string bytes;
        AppendBigEndian(bytes, next, 3);
        track.Meta(start_ticks, kSetTempo, bytes);
        tempo = next;
      }
      first = false;
    }
    file_seconds += quarters * tempo / 1e6;
    if (sound.rest) {
      track.Meta(start_ticks, kMarker, kRestMarker);
    } else {
      Fraction sounding = value;
      if (sound.articulation == Articulation::kNormal) {
        sounding = Fraction::Of(value.num * 7, value.den * 8);
      } else if (sound.articulation == Articulation::kStaccato) {
        sounding = Fraction::Of(value.num * 3, value.den * 4);
      }
      uint64_t off_ticks =
          static_cast<uint64_t>((at + sounding).Round(kWholeTicks));
      if (off_ticks <= start_ticks) {
        off_ticks = start_ticks + 1;
      }
      track.Channel(start_ticks, {kNoteOn, sound.key, kMidiVelocity});
      track.Channel(off_ticks, {kNoteOff, sound.key, 0});
    }
    at = end;
  }
  track.Meta(static_cast<uint64_t>(at.Round(kWholeTicks)), kEndOfTrack, "");

  std::string file(MidiFileStart());
  file += "MTrk";
  AppendBigEndian(file, track.events().size(), 4);
  file += track.events();
  return file;
}

}  // namespace zorvelin
