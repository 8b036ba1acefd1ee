// The MIDI reader on files put together byte by byte here: what each kind
// of event becomes, and a table of broken files, each refused with the
// fault and the offset of the byte it lies at.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "import/midi_reader.h"

namespace zorvelin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(std::initializer_list<int> values) {
  Bytes bytes;
  for (int value : values) {
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

Bytes Header(int format, int tracks, int division) {
  return Of({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, tracks >> 8,
             tracks & 0xFF, division >> 8, division & 0xFF});
}

Bytes Track(const Bytes& events) {
  const auto size = static_cast<uint32_t>(events.size());
  Bytes chunk =
      Of({'M', 'T', 'r', 'k', static_cast<int>(size >> 24),
          static_cast<int>((size >> 16) & 0xFF),
          static_cast<int>((size >> 8) & 0xFF), static_cast<int>(size & 0xFF)});
  Append(chunk, events);
  return chunk;
}

Bytes File(int format, int division, std::initializer_list<Bytes> tracks) {
  Bytes file = Header(format, static_cast<int>(tracks.size()), division);
  for (const Bytes& track : tracks) {
    Append(file, Track(track));
  }
  return file;
}

const Bytes kEnd = Of({0x00, 0xFF, 0x2F, 0x00});

Bytes WithEnd(Bytes events) {
  Append(events, kEnd);
  return events;
}

MidiSong Read(const Bytes& bytes) { return ReadMidi(std::span(bytes)); }

struct NoteCase {
  uint64_t start, end;
  int key;
};

void ExpectNotes(const MidiSong& song, const std::vector<NoteCase>& notes) {
  ASSERT_EQ(song.notes.size(), notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(song.notes[i].start, notes[i].start);
    EXPECT_EQ(song.notes[i].end, notes[i].end);
    EXPECT_EQ(song.notes[i].key, notes[i].key);
  }
}

// Running status, a note-on at velocity 0 as its note-off, a SysEx and a
// meta event between them (which cancel running status, so the status is
// given again), and a key struck again while it sounds.
TEST(MidiReader, EventsOfOneTrack) {
  const MidiSong song = Read(
      File(0, 96,
           {WithEnd(Of({0x00, 0x90, 60,   100,  // on 60 at 0
                        0x10, 62,   90,         // running status: on 62 at 16
                        0x10, 60,   0,          // 60 off at 32 (velocity 0)
                        0x00, 0xF0, 0x03, 1,    2,   0xF7,  // SysEx of 3 bytes
                        0x00, 0xFF, 0x01, 0x02, 'h', 'i',   // text
                        0x10, 0x80, 62,   64,               // 62 off at 48
                        0x00, 0x90, 64,   80,               // 64 on at 48
                        0x08, 64,   70,                     // 64 again at 56
                        0x08, 0x80, 64,   0}))}));          // off at 64
  EXPECT_EQ(song.format, 0);
  EXPECT_EQ(song.ticks_per_quarter, 96u);
  ExpectNotes(song, {{0, 32, 60}, {16, 48, 62}, {48, 56, 64}, {56, 64, 64}});
  EXPECT_EQ(song.restruck, 1u);
  EXPECT_EQ(song.end, 64u);
}

// Format 1: the tempo map from the first track applies to all; format 2:
// each track follows the one before.
TEST(MidiReader, FormatsAndTempoMaps) {
  const Bytes conductor =
      WithEnd(Of({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,     // 500000 us
                  0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}));  // 250000 at 96
  const Bytes melody =
      WithEnd(Of({0x00, 0x91, 72, 100, 0x81, 0x40, 0x81, 72, 0}));
  const MidiSong one = Read(File(1, 96, {conductor, melody}));
  ExpectNotes(one, {{0, 192, 72}});
  EXPECT_EQ(one.notes[0].track, 1);
  EXPECT_EQ(one.notes[0].channel, 1);
  ASSERT_EQ(one.tempos.size(), 2u);
  // 96 ticks at 0.5 s a quarter, then 96 at 0.25 s.
  EXPECT_DOUBLE_EQ(one.Seconds(192), 0.75);

  const MidiSong two = Read(File(2, 96, {melody, melody}));
  ExpectNotes(two, {{0, 192, 72}, {192, 384, 72}});
  EXPECT_DOUBLE_EQ(two.Seconds(384), 2.0);  // the default 500000 us
}

// An SMPTE division is read as seconds: 25 frames of 40 ticks.
TEST(MidiReader, SmpteDivisionsAreSeconds) {
  const MidiSong song =
      Read(File(0, (256 - 25) << 8 | 40,
                {WithEnd(Of({0x00, 0x90, 60, 100, 0x87, 0x68, 0x80, 60, 0}))}));
  EXPECT_TRUE(song.smpte);
  ExpectNotes(song, {{0, 1000, 60}});
  EXPECT_DOUBLE_EQ(song.Seconds(1000), 1.0);
}

// No end-of-track event: the track ends with its chunk, the note sounding
// then ends there; the longest delta a quantity holds, 0x0FFFFFFF.
TEST(MidiReader, MissingEndOfTrackAndTheLongestDelta) {
  const MidiSong song = Read(File(
      0, 96, {Of({0x00, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 1})}));
  ExpectNotes(song, {{0, 0x0FFFFFFF, 60}, {0x0FFFFFFF, 0x0FFFFFFF, 62}});
}

// Rest markers, as the score's export writes them, are kept; chunks of
// other kinds are passed over; meta events of every length are read.
TEST(MidiReader, MarkersUnknownChunksAndLongMetaEvents) {
  Bytes long_text = Of({0x00, 0xFF, 0x01, 0x81, 0x00});  // 128 bytes
  long_text.resize(long_text.size() + 128, 'x');
  Append(long_text, Of({0x00, 0xFF, 0x06, 0x04, 'r', 'e', 's', 't'}));
  Bytes file = Header(0, 1, 96);
  Append(file, Of({'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 9, 9}));
  Append(file, Track(WithEnd(long_text)));
  const MidiSong song = Read(file);
  EXPECT_TRUE(song.notes.empty());
  EXPECT_EQ(song.rest_marks, std::vector<uint64_t>{0});
}

// Each broken file: the words its fault is named by and the offset.
TEST(MidiReader, BrokenFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* words;
    std::size_t offset;
  };
  Bytes truncated_track = File(0, 96, {WithEnd(Of({0x00, 0x90, 60, 100}))});
  truncated_track.resize(truncated_track.size() - 3);
  Bytes truncated_header = Header(0, 1, 96);
  truncated_header.resize(10);
  Bytes long_header = Header(0, 1, 96);
  long_header[7] = 200;
  Bytes short_header = Header(0, 1, 96);
  short_header[7] = 4;
  Bytes missing_track = Header(1, 2, 96);
  Append(missing_track, Track(kEnd));
  const Case cases[] = {
      {"empty", {}, "shorter than a MIDI file's header", 0},
      {"not MIDI", Of({'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}),
       "does not begin with \"MThd\"", 0},
      {"truncated header", truncated_header, "shorter than", 10},
      {"header past the end", long_header, "runs past the end of the file", 4},
      {"header too short", short_header, "(it takes 6)", 4},
      {"format 3", File(3, 96, {kEnd}), "MIDI format 3", 8},
      {"format 0 with two tracks", File(0, 96, {kEnd, kEnd}), "format 0", 10},
      {"division 0", File(0, 0, {kEnd}), "division of 0", 12},
      {"SMPTE 23 frames", File(0, (256 - 23) << 8 | 4, {kEnd}), "SMPTE", 12},
      {"SMPTE drop frame", File(0, (256 - 29) << 8 | 4, {kEnd}), "29.97", 12},
      {"a track missing", missing_track, "1 of the 2 tracks", 26},
      {"truncated track chunk", truncated_track, "runs past the end", 14},
      {"running status at the start",
       File(0, 96, {WithEnd(Of({0x00, 60, 100}))}), "no running status", 23},
      {"running status after a meta event",
       File(0, 96,
            {WithEnd(Of({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 62,
                         100}))}),
       "no running status", 31},
      {"a status byte inside a message",
       File(0, 96, {WithEnd(Of({0x00, 0x90, 60, 0x90}))}), "inside the channel",
       25},
      {"a message cut by the track's end", File(0, 96, {Of({0x00, 0x90, 60})}),
       "ends inside a channel message", 25},
      {"a delta of five bytes",
       File(0, 96, {WithEnd(Of({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90}))}),
       "runs past four bytes", 22},
      {"a delta cut by the track's end", File(0, 96, {Of({0x81})}),
       "ends inside a delta time", 23},
      {"a meta event longer than its track",
       File(0, 96, {Of({0x00, 0xFF, 0x01, 0x10, 'a'})}), "runs past the end",
       26},
      {"a SysEx longer than its track",
       File(0, 96, {Of({0x00, 0xF0, 0x7F, 1, 2})}), "SysEx event", 25},
      {"a tempo of two bytes",
       File(0, 96, {WithEnd(Of({0x00, 0xFF, 0x51, 0x02, 1, 2}))}),
       "tempo event of 2 bytes", 25},
      {"a tempo of 0",
       File(0, 96, {WithEnd(Of({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}))}),
       "tempo of 0", 25},
      {"a system message", File(0, 96, {WithEnd(Of({0x00, 0xF8}))}),
       "status byte 0xF8", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.bytes);
      ADD_FAILURE() << "read without a fault";
    } catch (const MidiFault& fault) {
      EXPECT_NE(std::string(fault.what()).find(c.words), std::string::npos)
          << fault.what();
      EXPECT_EQ(fault.offset(), c.offset) << fault.what();
      EXPECT_EQ(std::string(fault.what()).find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zorvelin
