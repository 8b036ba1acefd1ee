// The Standard MIDI File of any score, read back twice: by its structure
// (a header chunk of six bytes and the tracks it counts, each chunk as long
// as its length says and nothing after the last; in each track, delta
// times of at most four bytes, events whole, running status only for
// channel messages, every note ended, and the end of the track last), and
// by the project's own MIDI reader, which must find the score's notes in
// its order. The score is what the music interpreter heard on playing the
// input as a music string; the bytes before the first 0xFF are the title.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/midi_reader.h"
#include "runtime/error.h"
#include "simulated_sound.h"
#include "sound/midi_writer.h"
#include "sound/music.h"

namespace zorvelin::fuzzing {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }
  uint8_t Byte() {
    if (done()) {
      Fail("the MIDI file ends inside a chunk or an event");
    }
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint32_t Big(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value = value << 8 | Byte();
    }
    return value;
  }
  std::string_view Take(std::size_t count) {
    if (count > left()) {
      Fail("a MIDI chunk or event is longer than what follows it");
    }
    const std::string_view taken = bytes_.substr(at_, count);
    at_ += count;
    return taken;
  }
  // A variable-length quantity: at most four bytes, the last without its
  // top bit.
  uint32_t VariableLength() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = Byte();
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) {
        return value;
      }
    }
    Fail("a MIDI variable-length quantity longer than four bytes");
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Reads one track's events; returns the sum of its delta times.
uint64_t ReadTrack(std::string_view bytes) {
  Reader track(bytes);
  uint64_t time = 0;
  uint8_t running = 0;
  std::array<int, 16 * 128> sounding{};
  bool ended = false;
  while (!track.done()) {
    if (ended) {
      Fail("a MIDI event after the end of the track");
    }
    time += track.VariableLength();
    uint8_t status = track.Byte();
    uint8_t first = 0;
    bool have_first = false;
    if (status < 0x80) {
      if (running == 0) {
        Fail("a MIDI data byte without a status");
      }
      first = status;
      have_first = true;
      status = running;
    }
    if (status == 0xFF) {
      const uint8_t type = track.Byte();
      const uint32_t length = track.VariableLength();
      track.Take(length);
      if (type == 0x2F) {
        if (length != 0) {
          Fail("a MIDI end of track with data");
        }
        ended = true;
      }
      running = 0;
    } else if (status == 0xF0 || status == 0xF7) {
      track.Take(track.VariableLength());
      running = 0;
    } else if (status >= 0xF0) {
      Fail("a MIDI system message in a file");
    } else {
      running = status;
      const uint8_t kind = status & 0xF0;
      const int data_bytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < data_bytes; ++i) {
        data[i] = i == 0 && have_first ? first : track.Byte();
        if (data[i] >= 0x80) {
          Fail("a MIDI data byte with its top bit set");
        }
      }
      int& notes = sounding[(status & 0x0F) * 128 + data[0]];
      if (kind == 0x90 && data[1] != 0) {
        ++notes;
      } else if (kind == 0x80 || kind == 0x90) {
        if (--notes < 0) {
          Fail("a MIDI note ended that was not sounding");
        }
      }
    }
  }
  if (!ended) {
    Fail("a MIDI track without its end");
  }
  for (int notes : sounding) {
    if (notes != 0) {
      Fail("a MIDI note still sounding at the end of the track");
    }
  }
  return time;
}

// What the interpreter tells of the notes it plays.
class Score final : public MusicObserver {
 public:
  void Played(const PlayedSound& sound) override { sounds.push_back(sound); }
  std::vector<PlayedSound> sounds;
};

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  if (size > 4096) {
    return 0;
  }
  const std::span<const uint8_t> input(data, size);
  std::size_t title_end = 0;
  while (title_end < input.size() && input[title_end] != 0xFF) {
    ++title_end;
  }
  const std::string title(input.begin(), input.begin() + title_end);
  const std::span<const uint8_t> music = title_end < input.size()
                                             ? input.subspan(title_end + 1)
                                             : std::span<const uint8_t>();
  // Enough ticks and events for a few dozen notes, as in the interpreter's
  // own target.
  SimulatedSound sound(20000, 64);
  MusicState state;
  Score score;
  try {
    PlayMusic(state, sound.generator, music, nullptr, &score);
  } catch (const RaisedError&) {
    // The score holds what was played before the error, as a render does.
  } catch (const BudgetSpent&) {
  }
  sound.generator.StopSound();

  const std::string midi = MidiFile(score.sounds, title);
  if (!midi.starts_with(MidiFileStart())) {
    Fail("the MIDI file does not begin with its first bytes");
  }
  Reader file(midi);
  if (file.Take(4) != "MThd" || file.Big(4) != 6) {
    Fail("the MIDI file does not begin with a six-byte header chunk");
  }
  const uint32_t format = file.Big(2);
  const uint32_t tracks = file.Big(2);
  file.Big(2);  // the division
  if (format > 2 || tracks == 0 || (format == 0 && tracks != 1)) {
    Fail("the MIDI header's format and tracks do not agree");
  }
  for (uint32_t i = 0; i < tracks; ++i) {
    if (file.Take(4) != "MTrk") {
      Fail("a MIDI track chunk is missing");
    }
    ReadTrack(file.Take(file.Big(4)));
  }
  if (!file.done()) {
    Fail("bytes after the last MIDI chunk");
  }

  MidiSong song;
  try {
    song = ReadMidi(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(midi.data()), midi.size()));
  } catch (const std::exception&) {
    Fail("the MIDI reader finds a fault in a file the writer made");
  }
  std::vector<uint8_t> keys;
  for (const PlayedSound& played : score.sounds) {
    if (!played.rest) {
      keys.push_back(played.key);
    }
  }
  if (song.notes.size() != keys.size()) {
    Fail("the MIDI reader finds another number of notes than were played");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (song.notes[i].key != keys[i]) {
      Fail("the MIDI reader finds the notes in another order or pitch");
    }
  }
  return 0;
}
