/*
 * Parses a MIDI file held in memory into a MidiSong: its notes, tempo changes, rest marks and end,
 * with times in ticks. ReadMidi checks the header, then walks the chunks and gives each track to
 * ReadTrack with a Cursor bounded to that chunk. ReadTrack decodes the events and lets TrackNotes
 * pair the starts and ends of notes. Once the tracks are read, ReadMidi sorts the results and
 * calls MapTempos, which Seconds depends on. Malformed input ends the reading with a MidiFault
 * that carries a message and a byte offset in the file.
 */
#include "import/midi_reader.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorvelin {
namespace {

// The longest delta time or length a variable-length quantity holds.
constexpr int kLongestQuantityBytes = 4;

std::string Hex(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// A reading position in the file with the bound of the chunk it is in.
class Cursor {
 public:
  // `end` must not pass the size of `bytes`, because reads are checked against `end` alone;
  // ReadMidi compares a chunk's size with the bytes left before it makes a cursor. The bytes are
  // viewed, not copied.
  Cursor(std::span<const uint8_t> bytes, std::size_t at, std::size_t end)
      : bytes_(bytes), at_(at), end_(end) {}

  std::size_t at() const { return at_; }
  bool done() const { return at_ >= end_; }

  uint8_t Byte(const char* what) {
    if (at_ >= end_) {
      throw MidiFault(Ended(what), at_);
    }
    return bytes_[at_++];
  }
  // Steps back over the byte just taken.
  void Back() { --at_; }

  // Seven bits come from each byte, highest first, and a set top bit means another byte follows:
  // 0x81 0x48 is 1 * 128 + 72 = 200. If the fourth byte still has its top bit set, the fault
  // points at the quantity's first byte.
  uint32_t Quantity(const char* what) {
    const std::size_t start = at_;
    uint32_t value = 0;
    for (int count = 0; count < kLongestQuantityBytes; ++count) {
      const uint8_t byte = Byte(what);
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) {
        return value;
      }
    }
    throw MidiFault(std::string(what) +
                        " runs past four bytes (a quantity holds at most "
                        "0x0FFFFFFF)",
                    start);
  }

  std::string_view Take(uint32_t size, const char* what) {
    // The size is compared with what is left instead of being added to the position, so a huge
    // length cannot wrap around. The subtraction holds because `at_` does not pass `end_`.
    if (size > end_ - at_) {
      throw MidiFault(std::string(what) + " of " + std::to_string(size) +
                          " bytes runs past the end of its " + ChunkName(),
                      at_);
    }
    // The view points into the file's bytes and is valid only as long as they are.
    std::string_view taken(reinterpret_cast<const char*>(bytes_.data()) + at_,
                           size);
    at_ += size;
    return taken;
  }

 private:
  std::string ChunkName() const {
    // A last track that ends exactly where the file does is also called "file" in messages.
    return end_ == bytes_.size() ? "file" : "track";
  }
  std::string Ended(const char* what) const {
    return std::string("the ") + ChunkName() + " ends inside " + what;
  }

  std::span<const uint8_t> bytes_;
  std::size_t at_;
  std::size_t end_;
};

// The caller makes sure that `size` bytes exist at `at`; there is no check here. The bytes 01 E0
// give 480. More than four bytes would push the first ones out of the result.
uint32_t BigEndian(std::span<const uint8_t> bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    value = (value << 8) | bytes[at + i];
  }
  return value;
}

// The notes sounding on each channel and key, oldest first, and the notes
// ended.
class TrackNotes {
 public:
  // ReadTrack makes one of these for each track, so the same channel and key in two tracks do not
  // end each other's notes. Ended notes go straight into `song`.
  TrackNotes(uint16_t track, MidiSong& song) : track_(track), song_(song) {}

  void On(uint64_t tick, uint8_t channel, uint8_t key, uint8_t velocity) {
    Open& open = open_[channel * 128 + key];
    if (open.sounding) {
      // A key struck again while it sounds: the earlier note ends here.
      Close(open, tick, channel, key);
      ++song_.restruck;
    }
    open = {true, tick, velocity};
  }
  void Off(uint64_t tick, uint8_t channel, uint8_t key) {
    Open& open = open_[channel * 128 + key];
    // An end for a key that is not sounding is ignored.
    if (open.sounding) {
      Close(open, tick, channel, key);
    }
  }
  // Notes still sounding at the track's end end there.
  void EndAll(uint64_t tick) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].sounding) {
        Close(open_[i], tick, static_cast<uint8_t>(i / 128),
              static_cast<uint8_t>(i % 128));
      }
    }
  }

 private:
  struct Open {
    bool sounding = false;
    uint64_t start = 0;
    uint8_t velocity = 0;
  };
  // Notes are added in the order they end, not the order they start, which is why ReadMidi sorts
  // them afterwards. A note that ends on its starting tick is kept with no length.
  void Close(Open& open, uint64_t tick, uint8_t channel, uint8_t key) {
    song_.notes.push_back({.start = open.start,
                           .end = tick,
                           .track = track_,
                           .channel = channel,
                           .key = key,
                           .velocity = open.velocity});
    open.sounding = false;
  }

  uint16_t track_;
  MidiSong& song_;
  // One slot for each channel and key, found at channel * 128 + key: channel 9, key 36 is slot
  // 1188. The index stays in range because ReadTrack refuses data bytes of 0x80 and above.
  std::array<Open, 16 * 128> open_{};
};

// The data bytes each channel message takes, by its high nibble.
int DataBytes(uint8_t status) {
  switch (status >> 4) {
    case 0xC:
    case 0xD:
      return 1;
    default:
      return 2;
  }
}

constexpr uint8_t kMetaMarker = 0x06;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;

// Reads one track chunk's events from `cursor`, its times counted from
// `offset`; the tick the track ends at.
uint64_t ReadTrack(Cursor& cursor, uint16_t track, uint64_t offset,
                   MidiSong& song, std::vector<MidiTempo>& tempos) {
  TrackNotes notes(track, song);
  uint64_t tick = offset;
  uint8_t running = 0;  // 0: no running status
  // A track may stop at the end of its chunk without an end-of-track event; that is not treated as
  // a fault.
  while (!cursor.done()) {
    tick += cursor.Quantity("a delta time");
    const std::size_t event_at = cursor.at();
    uint8_t status = cursor.Byte("an event");
    // A byte below 0x80 is data, so the event reuses the last channel status. The byte is put back
    // for the data loop to read: after 90 3C 40, a delta time and 3E 40 start another note on
    // channel 0.
    if (status < 0x80) {
      if (running == 0) {
        throw MidiFault("data byte " + Hex(status) +
                            " where an event's status should be (no running "
                            "status)",
                        event_at);
      }
      status = running;
      cursor.Back();
    }
    if (status < 0xF0) {
      running = status;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < DataBytes(status); ++i) {
        const std::size_t data_at = cursor.at();
        data[i] = cursor.Byte("a channel message");
        if (data[i] >= 0x80) {
          throw MidiFault("status byte " + Hex(data[i]) +
                              " inside the channel message begun at byte " +
                              std::to_string(event_at),
                          data_at);
        }
      }
      const uint8_t channel = status & 0x0F;
      const uint8_t kind = status >> 4;
      // A note-on with velocity 0 counts as a note-off. Other channel messages have been read to
      // keep the position right and are then dropped.
      if (kind == 0x9 && data[1] > 0) {
        notes.On(tick, channel, data[0], data[1]);
      } else if (kind == 0x8 || kind == 0x9) {
        notes.Off(tick, channel, data[0]);
      }
      continue;
    }
    // SysEx and meta events cancel running status.
    running = 0;
    if (status == 0xF0 || status == 0xF7) {
      cursor.Take(cursor.Quantity("a SysEx length"), "a SysEx event");
      continue;
    }
    if (status != 0xFF) {
      throw MidiFault(
          "status byte " + Hex(status) + " is not an event a MIDI file holds",
          event_at);
    }
    const uint8_t type = cursor.Byte("a meta event");
    const std::size_t data_at = cursor.at();
    const std::string_view data =
        cursor.Take(cursor.Quantity("a meta event's length"), "a meta event");
    // Bytes left in the chunk after this event are ignored, as ReadMidi moves on by the chunk's
    // size and not by the cursor.
    if (type == kMetaEndOfTrack) {
      break;
    }
    if (type == kMetaTempo) {
      if (data.size() < 3) {
        throw MidiFault("a tempo event of " + std::to_string(data.size()) +
                            " bytes (it takes 3)",
                        data_at);
      }
      const auto* raw = reinterpret_cast<const uint8_t*>(data.data());
      // The first three bytes hold the microseconds to a quarter: 07 A1 20 is 500000, or 120
      // quarters a minute. A longer event is accepted and its further bytes are ignored.
      const uint32_t tempo = BigEndian({raw, 3}, 0, 3);
      if (tempo == 0) {
        throw MidiFault("a tempo of 0 microseconds to the quarter", data_at);
      }
      tempos.push_back({tick, tempo});
    } else if (type == kMetaMarker && data == "rest") {
      song.rest_marks.push_back(tick);
    }
  }
  // `tick` already includes the delta time before the end-of-track event, so silence after the
  // last note counts towards the track's end.
  notes.EndAll(tick);
  return tick;
}

}  // namespace

// Stores the second at which each tempo change falls, so Seconds need not add up from the start.
// `tempos` must be in tick order and `ticks_per_quarter` not 0, and this must run again after
// either changes. With 480 ticks to the quarter and 500000 microseconds, a change at tick 960
// falls at 1 second.
void MidiSong::MapTempos() {
  tempo_seconds.clear();
  double seconds = 0;
  for (std::size_t i = 0; i < tempos.size(); ++i) {
    if (i > 0) {
      seconds += static_cast<double>(tempos[i].tick - tempos[i - 1].tick) *
                 tempos[i - 1].microseconds_per_quarter / 1e6 /
                 ticks_per_quarter;
    }
    tempo_seconds.push_back(seconds);
  }
}

uint32_t MidiSong::TempoAt(uint64_t tick) const {
  // Finds the first change after `tick`; the one before it is in force. A change on `tick` itself
  // therefore counts, and of several on one tick the last wins.
  const auto after = std::upper_bound(
      tempos.begin(), tempos.end(), tick,
      [](uint64_t at, const MidiTempo& change) { return at < change.tick; });
  return after == tempos.begin() ? 500000
                                 : std::prev(after)->microseconds_per_quarter;
}

double MidiSong::Seconds(uint64_t tick) const {
  const auto after = std::upper_bound(
      tempos.begin(), tempos.end(), tick,
      [](uint64_t at, const MidiTempo& change) { return at < change.tick; });
  // Without a change at or before `tick`, or with a map whose size does not match, a quarter is
  // taken as half a second.
  if (after == tempos.begin() || tempo_seconds.size() != tempos.size()) {
    return static_cast<double>(tick) * 0.5 / ticks_per_quarter;
  }
  const std::size_t index =
      static_cast<std::size_t>(after - tempos.begin()) - 1;
  return tempo_seconds[index] + static_cast<double>(tick - tempos[index].tick) *
                                    tempos[index].microseconds_per_quarter /
                                    1e6 / ticks_per_quarter;
}

MidiSong ReadMidi(std::span<const uint8_t> bytes) {
  MidiSong song;
  Cursor file(bytes, 0, bytes.size());
  // 14 bytes are the 8 of a chunk's heading and the 6 of the header's fields. The fixed offsets
  // read below, and the subtraction of 8, rely on this check.
  if (bytes.size() < 14) {
    throw MidiFault("the file is " + std::to_string(bytes.size()) +
                        " bytes long, shorter than a MIDI file's header",
                    bytes.size());
  }
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) !=
      "MThd") {
    throw MidiFault("not a MIDI file (it does not begin with \"MThd\")", 0);
  }
  const uint32_t header_size = BigEndian(bytes, 4, 4);
  if (header_size < 6) {
    throw MidiFault("a header chunk of " + std::to_string(header_size) +
                        " bytes (it takes 6)",
                    4);
  }
  if (header_size > bytes.size() - 8) {
    throw MidiFault("the header chunk of " + std::to_string(header_size) +
                        " bytes runs past the end of the file",
                    4);
  }
  song.format = static_cast<uint16_t>(BigEndian(bytes, 8, 2));
  song.tracks = static_cast<uint16_t>(BigEndian(bytes, 10, 2));
  const uint16_t division = static_cast<uint16_t>(BigEndian(bytes, 12, 2));
  if (song.format > 2) {
    throw MidiFault("MIDI format " + std::to_string(song.format) +
                        " (formats 0, 1 and 2 exist)",
                    8);
  }
  if (song.format == 0 && song.tracks != 1) {
    throw MidiFault("a format 0 file with " + std::to_string(song.tracks) +
                        " tracks (it holds one)",
                    10);
  }
  if ((division & 0x8000) != 0) {
    // SMPTE: frames a second (as a negative byte) and ticks a frame.
    const int frames = -static_cast<int8_t>(division >> 8);
    const int ticks_per_frame = division & 0xFF;
    if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) ||
        ticks_per_frame == 0) {
      throw MidiFault("an SMPTE division of " + std::to_string(frames) +
                          " frames a second and " +
                          std::to_string(ticks_per_frame) +
                          " ticks a frame (24, 25, 29 or 30 frames, at "
                          "least one tick)",
                      12);
    }
    if (frames == 29) {
      throw MidiFault(
          "an SMPTE division of 29.97 frames a second (drop frame), which "
          "has no whole number of ticks to the second",
          12);
    }
    // A file timed in frames counts a quarter to the second.
    song.smpte = true;
    song.ticks_per_quarter = static_cast<uint32_t>(frames) * ticks_per_frame;
  } else {
    if (division == 0) {
      throw MidiFault("a division of 0 ticks to the quarter", 12);
    }
    song.ticks_per_quarter = division;
  }

  std::vector<MidiTempo> tempos;
  // A header longer than 6 bytes is allowed, and its extra bytes are skipped here. From here on
  // `at` does not pass the file's size, so the subtractions in the loop cannot wrap.
  std::size_t at = 8 + header_size;
  uint16_t track = 0;
  uint64_t format2_offset = 0;
  while (track < song.tracks) {
    if (bytes.size() - at < 8) {
      throw MidiFault("the file ends after " + std::to_string(track) +
                          " of the " + std::to_string(song.tracks) +
                          " tracks its header names",
                      at);
    }
    const std::string_view kind(
        reinterpret_cast<const char*>(bytes.data()) + at, 4);
    const uint32_t size = BigEndian(bytes, at + 4, 4);
    if (size > bytes.size() - at - 8) {
      throw MidiFault("the chunk of " + std::to_string(size) +
                          " bytes begun here runs past the end of the file "
                          "(" +
                          std::to_string(bytes.size() - at - 8) +
                          " bytes are left)",
                      at);
    }
    // Chunks of other kinds are skipped without counting towards the tracks the header names.
    if (kind != "MTrk") {
      at += 8 + size;
      continue;
    }
    Cursor cursor(bytes, at + 8, at + 8 + size);
    const uint64_t end = ReadTrack(cursor, track, format2_offset, song, tempos);
    song.end = std::max(song.end, end);
    // The tracks of a format 2 file are laid end to end, each starting at the tick where the one
    // before ended. In formats 0 and 1 the offset stays 0, so tracks run side by side.
    if (song.format == 2) {
      format2_offset = end;
    }
    at += 8 + size;
    ++track;
  }

  std::stable_sort(song.notes.begin(), song.notes.end(),
                   [](const MidiNote& a, const MidiNote& b) {
                     if (a.start != b.start) {
                       return a.start < b.start;
                     }
                     if (a.track != b.track) {
                       return a.track < b.track;
                     }
                     return a.key < b.key;
                   });
  std::sort(song.rest_marks.begin(), song.rest_marks.end());
  if (!song.smpte) {
    // The sort has to be stable: of two changes on one tick, the one read later stays later and is
    // the one TempoAt and Seconds use.
    std::stable_sort(
        tempos.begin(), tempos.end(),
        [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
    // MapTempos puts the first entry at 0 seconds, so the list has to begin at tick 0.
    if (tempos.empty() || tempos.front().tick != 0) {
      tempos.insert(tempos.begin(), MidiTempo{});
    }
    song.tempos = std::move(tempos);
  } else {
    // Tempo events do not apply to a file timed in frames: one fixed tempo of a second to the
    // quarter replaces them.
    song.tempos.push_back(MidiTempo{0, 1000000});
  }
  song.MapTempos();
  return song;
}

}  // namespace zorvelin
