#include "import/song_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/note_value.h"
#include "sound/timeline.h"

namespace zorvelin {
namespace {

constexpr uint8_t kPercussionChannel = 9;
// Song files play at this tempo; their values are note numbers 1 to 84 (C2
// to B7, MIDI keys 36 to 119) and 99 for a rest.
constexpr int kSongTempo = 120;
constexpr int kLowestKey = 36;
constexpr int kHighestKey = 119;
constexpr int kSongRest = 99;
// A note that sounds at least this part of the way to what follows it
// fills its place; a shorter one is followed by a rest.
constexpr double kFillsSlot = 0.7;
// zorvelin reads about this many pairs of short values before its string
// space fills (2,000 played; 2,500 did not).
constexpr std::size_t kMostPairsPlayed = 2000;
// Ties: no value is split into more pieces than this.
constexpr int kMostPieces = 16;

bool Picks(const VoiceRule& rule, const MidiNote& candidate,
           const MidiNote& other) {
  if (rule.kind == VoiceRule::Kind::kLowest) {
    return candidate.key < other.key;
  }
  return candidate.key > other.key;
}

bool Eligible(const VoiceRule& rule, const MidiNote& note) {
  switch (rule.kind) {
    case VoiceRule::Kind::kTrack:
      return note.track + 1 == rule.number &&
             note.channel != kPercussionChannel;
    case VoiceRule::Kind::kChannel:
      return note.channel + 1 == rule.number;
    default:
      return note.channel != kPercussionChannel;
  }
}

struct Held {
  uint64_t start;
  uint64_t end;
  int key;
};

}  // namespace

std::optional<VoiceRule> ParseVoiceRule(std::string_view text) {
  using Kind = VoiceRule::Kind;
  if (text == "highest") return VoiceRule{Kind::kHighest, 0};
  if (text == "lowest") return VoiceRule{Kind::kLowest, 0};
  if (text == "newest") return VoiceRule{Kind::kNewest, 0};
  for (auto [prefix, kind, most] :
       {std::tuple{std::string_view("track:"), Kind::kTrack, 65535},
        std::tuple{std::string_view("channel:"), Kind::kChannel, 16}}) {
    if (!text.starts_with(prefix)) {
      continue;
    }
    const std::string_view digits = text.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int number = std::atoi(std::string(digits).c_str());
    if (number < 1 || number > most) {
      return std::nullopt;
    }
    return VoiceRule{kind, number};
  }
  return std::nullopt;
}

Voice PickVoice(const MidiSong& song, const VoiceRule& rule) {
  Voice voice;
  std::vector<Held> held;
  const std::vector<MidiNote>& notes = song.notes;
  std::size_t i = 0;
  while (i < notes.size()) {
    const uint64_t at = notes[i].start;
    // The notes starting at this tick, and the best of them for the rule.
    const MidiNote* best = nullptr;
    std::size_t group_end = i;
    while (group_end < notes.size() && notes[group_end].start == at) {
      const MidiNote& note = notes[group_end];
      if (!Eligible(rule, note)) {
        ++voice.dropped;
      } else if (best == nullptr || Picks(rule, note, *best)) {
        if (best != nullptr) {
          ++voice.dropped;
        }
        best = &note;
      } else {
        ++voice.dropped;
      }
      ++group_end;
    }
    i = group_end;
    if (best == nullptr) {
      continue;
    }
    const bool sounding = !held.empty() && held.back().end > at;
    const bool against_sounding = rule.kind == VoiceRule::Kind::kHighest ||
                                  rule.kind == VoiceRule::Kind::kLowest;
    if (sounding && against_sounding &&
        !((rule.kind == VoiceRule::Kind::kLowest)
              ? best->key < held.back().key
              : best->key > held.back().key)) {
      ++voice.dropped;
      continue;
    }
    if (!held.empty() && held.back().end > at) {
      held.back().end = at;  // cut off by the new note
    }
    if (!held.empty() && held.back().start == at) {
      // A note cut to nothing by one starting with it cannot happen: the
      // group gave one note. Kept for safety against equal starts.
      held.pop_back();
      ++voice.dropped;
    }
    held.push_back({at, std::max(best->end, at), best->key});
  }

  // The slots: each note until the next start, a rest mark or the end; a
  // rest after it when it sounds too little of that way and the file marks
  // no rest there.
  std::vector<uint64_t> marks = song.rest_marks;
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  uint64_t end = song.end;
  if (!held.empty()) {
    end = std::max(end, held.back().end);
  }
  uint64_t now = 0;
  std::size_t mark = 0;
  auto add_rests_until = [&](uint64_t until) {
    // Marked rests first, each to the next mark or `until`.
    while (mark < marks.size() && marks[mark] < now) {
      ++mark;
    }
    if (now < until && (mark >= marks.size() || marks[mark] != now)) {
      // Unmarked silence at the start of this stretch.
      const uint64_t next =
          mark < marks.size() && marks[mark] < until ? marks[mark] : until;
      voice.slots.push_back({now, next, now, -1});
      now = next;
    }
    while (now < until) {
      ++mark;
      const uint64_t next =
          mark < marks.size() && marks[mark] < until ? marks[mark] : until;
      voice.slots.push_back({now, next, now, -1});
      now = next;
    }
  };
  for (std::size_t k = 0; k < held.size(); ++k) {
    const Held& note = held[k];
    add_rests_until(note.start);
    uint64_t next = k + 1 < held.size() ? held[k + 1].start : end;
    while (mark < marks.size() && marks[mark] <= note.start) {
      ++mark;
    }
    const bool marked = mark < marks.size() && marks[mark] < next;
    if (marked) {
      next = marks[mark];
    }
    uint64_t slot_end = next;
    if (!marked && note.end < next &&
        static_cast<double>(note.end - note.start) <
            kFillsSlot * static_cast<double>(next - note.start)) {
      slot_end = note.end;
    }
    if (slot_end == note.start) {
      if (next == note.start) {
        ++voice.dropped;  // no time of its own
        continue;
      }
      slot_end = next;
    }
    voice.slots.push_back(
        {note.start, slot_end, std::min(note.end, slot_end), note.key});
    now = slot_end;
  }
  add_rests_until(end);
  return voice;
}

namespace {

// A song file's note value for MIDI key `key`, moved by octaves into range.
int SongNote(int key, std::size_t& moved) {
  if (key < kLowestKey || key > kHighestKey) {
    ++moved;
  }
  while (key < kLowestKey) key += 12;
  while (key > kHighestKey) key -= 12;
  return key - (kLowestKey - 1);
}

std::string LengthName(int length) {
  switch (length) {
    case 1:
      return "whole";
    case 2:
      return "half";
    case 4:
      return "quarter";
    case 8:
      return "eighth";
    case 16:
      return "sixteenth";
    case 32:
      return "32nd";
    case 64:
      return "64th";
    default:
      return "1/" + std::to_string(length);
  }
}

// "bar 3 beat 2" (4/4 bars), and "+1/12" (of a whole note) off the beat.
std::string Place(const Fraction& at) {
  const WideInt quarters = at.num * 4 / at.den;
  const int64_t bar = static_cast<int64_t>(quarters / 4) + 1;
  const int64_t beat = static_cast<int64_t>(quarters % 4) + 1;
  std::string place =
      "bar " + std::to_string(bar) + " beat " + std::to_string(beat);
  // What is left after the beat, in whole notes.
  const Fraction beat_start = Fraction::Of(quarters, 4);
  const WideInt left_num = at.num * beat_start.den - beat_start.num * at.den;
  if (left_num != 0) {
    const Fraction left = Fraction::Of(left_num, at.den * beat_start.den);
    if (left.den <= 1000000) {
      place += " +" + std::to_string(static_cast<int64_t>(left.num)) + "/" +
               std::to_string(static_cast<int64_t>(left.den));
    } else {
      place += " +";  // a sum of many lengths: no short name
    }
  }
  return place;
}

// The lengths (1 to 64, no dots) that make up `wanted` ticks where a length
// L lasts `ticks_of(L)`: one length when one lies within half a tick (the
// nearest), else the longest lengths of the halving series that fit.
template <typename TicksOf>
std::vector<int> Lengths(double wanted, const TicksOf& ticks_of,
                         bool real_time) {
  if (wanted < ticks_of(64) / 2) {
    return {};
  }
  // The nearest single length within half a 64th (or half a tick, when a
  // 64th is less than a tick) stands alone; in real time the nearest one
  // up to a whole note does, so that a tempo other than the song's gives a
  // value a little long or short now and then (the places are kept to the
  // file's seconds), rather than ties of short values.
  int best = 0;
  double best_error = real_time && wanted <= ticks_of(1)
                          ? 1e300
                          : std::max(0.5, ticks_of(64) / 2);
  for (int length = 1; length <= 64; ++length) {
    const double error = std::fabs(ticks_of(length) - wanted);
    if (error <= best_error) {
      best = length;
      best_error = error;
    }
  }
  if (best != 0) {
    return {best};
  }
  std::vector<int> lengths;
  double left = wanted;
  const double smallest = ticks_of(64);
  if (wanted < smallest / 2) {
    return {};
  }
  for (int length = 1; length <= 64 && lengths.size() < kMostPieces;) {
    const double ticks = ticks_of(length);
    if (left >= ticks - smallest / 2 && ticks > 0) {
      lengths.push_back(length);
      left -= ticks;
    } else {
      length *= 2;
    }
  }
  return lengths;
}

// The greatest difference between the written tune's times and the file's.
struct Difference {
  double seconds = -1;
  std::string where;
  void See(double written, double file, const std::string& place) {
    const double difference = std::fabs(written - file);
    if (difference > seconds) {
      seconds = difference;
      where = place;
    }
  }
  std::string Line(std::string_view time) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms",
                  seconds < 0 ? 0 : seconds * 1e3);
    return std::string("the largest difference from the file's times (") +
           std::string(time) + " time) is " + text +
           (where.empty() ? std::string() : ", at " + where) + "\n";
  }
};

std::string Report(const Voice& voice, std::size_t moved) {
  std::string report;
  if (voice.dropped > 0) {
    report += std::to_string(voice.dropped) + " note" +
              (voice.dropped == 1 ? "" : "s") + " left out by the voice rule\n";
  }
  if (moved > 0) {
    report += std::to_string(moved) + " note" + (moved == 1 ? "" : "s") +
              " moved by octaves into the range C2 to B7\n";
  }
  return report;
}

}  // namespace

Imported ImportSong(const MidiSong& song, const Voice& voice, TimeMode mode) {
  Imported result;
  std::size_t moved = 0;
  Difference difference;
  const double whole_ticks = 4.0 * song.ticks_per_quarter;
  Fraction at;           // where the song stands, in whole notes
  uint64_t speaker = 0;  // and in the speaker's ticks at tempo 120
  std::size_t pairs = 0;
  for (const Slot& slot : voice.slots) {
    if (slot.end <= slot.start) {
      continue;
    }
    const bool rest = slot.key < 0;
    std::vector<int> lengths;
    if (mode == TimeMode::kScore) {
      const double wanted =
          static_cast<double>(slot.end) - at.ToDouble() * whole_ticks;
      lengths = Lengths(
          wanted, [&](int length) { return whole_ticks / length; }, false);
    } else {
      const double wanted = song.Seconds(slot.end) * kTicksPerSecond -
                            static_cast<double>(speaker);
      lengths = Lengths(
          wanted,
          [&](int length) {
            return static_cast<double>(
                NoteTicks(ValueUnits(kSongTempo, length, 0),
                          Articulation::kNormal, rest)
                    .total());
          },
          true);
    }
    const int value = rest ? kSongRest : SongNote(slot.key, moved);
    for (std::size_t piece = 0; piece < lengths.size(); ++piece) {
      const int length = lengths[piece];
      if (piece == 0) {
        difference.See(static_cast<double>(speaker) / kTicksPerSecond,
                       song.Seconds(slot.start), Place(at));
      }
      std::string label =
          Place(at) + "  " +
          (rest ? std::string("rest")
                : MidiNoteName(static_cast<uint8_t>(value + kLowestKey - 1))) +
          " " + LengthName(length);
      if (piece > 0) {
        label += " (tied)";
      }
      result.text += label + "\t" + std::to_string(value) + "\r\n";
      result.text += "  length\t" + std::to_string(length) + "\r\n";
      ++pairs;
      at = at + NoteValue(length, 0);
      speaker += NoteTicks(ValueUnits(kSongTempo, length, 0),
                           Articulation::kNormal, rest)
                     .total();
    }
  }
  difference.See(static_cast<double>(speaker) / kTicksPerSecond,
                 song.Seconds(voice.slots.empty() ? 0 : voice.slots.back().end),
                 "the end");
  result.report = Report(voice, moved) +
                  difference.Line(mode == TimeMode::kScore ? "score" : "real");
  if (pairs > kMostPairsPlayed) {
    result.report += "the song has " + std::to_string(pairs) +
                     " pairs, more than zorvelin's string space holds (about " +
                     std::to_string(kMostPairsPlayed) +
                     "): play it in parts of fewer lines\n";
  }
  return result;
}

namespace {

// Every tempo, length and dots (0 to 3) giving a number of units.
struct ValueChoice {
  int tempo;
  int length;
  int dots;
};

// Whether some tempo, length and dots (0 to 3) sound within half a tick of
// `wanted` ticks.
bool LandsWithinATick(double wanted, Articulation articulation, bool rest) {
  for (int tempo = 32; tempo <= 255; ++tempo) {
    for (int length = 1; length <= 64; ++length) {
      for (int dots = 0; dots <= 3; ++dots) {
        const double ticks =
            NoteTicks(ValueUnits(tempo, length, dots), articulation, rest)
                .total();
        if (std::fabs(ticks - wanted) < 0.5) {
          return true;
        }
      }
    }
  }
  return false;
}

Articulation ArticulationOf(const Slot& slot) {
  const double part = static_cast<double>(slot.sound_end - slot.start) /
                      static_cast<double>(slot.end - slot.start);
  if (part >= 0.94) return Articulation::kLegato;
  if (part >= 0.81) return Articulation::kNormal;
  return Articulation::kStaccato;
}

}  // namespace

Imported ImportTune(const MidiSong& song, const Voice& voice, TimeMode mode) {
  Imported result;
  std::size_t moved = 0;
  Difference difference;
  const double whole_ticks = 4.0 * song.ticks_per_quarter;
  int tempo = kSongTempo;
  Articulation articulation = Articulation::kNormal;
  Fraction at;
  uint64_t speaker = 0;
  std::string& text = result.text;
  for (const Slot& slot : voice.slots) {
    if (slot.end <= slot.start) {
      continue;
    }
    const bool rest = slot.key < 0;
    const Articulation wanted_articulation =
        rest ? articulation : ArticulationOf(slot);
    // The pieces of the slot, each with the values that may stand for it
    // and the file tick it ends at: in score time one value within half a
    // file tick of the written one, or else a tie of halving lengths; in
    // real time any value, tied while the slot outlasts the longest.
    struct Piece {
      std::vector<std::pair<int, int>> values;  // length, dots
      double end_tick;
    };
    std::vector<Piece> pieces;
    if (mode == TimeMode::kScore) {
      const double wanted =
          static_cast<double>(slot.end) - at.ToDouble() * whole_ticks;
      Piece piece{{}, static_cast<double>(slot.end)};
      for (int length = 1; length <= 64; ++length) {
        for (int dots = 0; dots <= 3; ++dots) {
          if (std::fabs(NoteValue(length, dots).ToDouble() * whole_ticks -
                        wanted) <= 0.5) {
            piece.values.push_back({length, dots});
          }
        }
      }
      if (!piece.values.empty()) {
        pieces.push_back(piece);
      } else {
        double tick = at.ToDouble() * whole_ticks;
        for (int length : Lengths(
                 wanted, [&](int l) { return whole_ticks / l; }, false)) {
          tick += whole_ticks / length;
          pieces.push_back({{{length, 0}}, tick});
        }
        if (!pieces.empty()) {
          pieces.back().end_tick = static_cast<double>(slot.end);
        }
      }
    } else {
      std::vector<std::pair<int, int>> any;
      for (int length = 1; length <= 64; ++length) {
        for (int dots = 0; dots <= 3; ++dots) {
          any.push_back({length, dots});
        }
      }
      // Long values come in coarse steps (a whole note at tempo 37 is 72
      // units from one at 36), so a slot longer than a second is tied from
      // pieces of a second or less, where some value lands within a tick.
      const double slot_seconds =
          song.Seconds(slot.end) - song.Seconds(slot.start);
      const bool one_lands =
          slot_seconds < 14 &&
          LandsWithinATick(song.Seconds(slot.end) * kTicksPerSecond -
                               static_cast<double>(speaker),
                           wanted_articulation, rest);
      const int count =
          one_lands ? 1 : static_cast<int>(std::ceil(slot_seconds - 1e-9));
      const double start = static_cast<double>(slot.start);
      const double span = static_cast<double>(slot.end - slot.start);
      for (int k = 1; k <= std::max(count, 1); ++k) {
        pieces.push_back({any, start + span * k / std::max(count, 1)});
      }
    }
    bool first_piece = true;
    for (const Piece& piece : pieces) {
      // A piece may end between two of the file's ticks.
      const auto whole_tick = static_cast<uint64_t>(piece.end_tick);
      const double end_seconds =
          piece.end_tick >= static_cast<double>(slot.end)
              ? song.Seconds(slot.end)
              : song.Seconds(whole_tick) +
                    (piece.end_tick - static_cast<double>(whole_tick)) *
                        song.TempoAt(whole_tick) / 1e6 / song.ticks_per_quarter;
      const double wanted_ticks =
          end_seconds * kTicksPerSecond - static_cast<double>(speaker);
      // The tempo and value whose speaker ticks come nearest the file's
      // seconds: the tempo in force first, then those nearest the file's
      // own tempo there; of the values, the fewest dots first.
      const int file_tempo = std::clamp(
          static_cast<int>(std::lround(60e6 / song.TempoAt(slot.start))), 32,
          255);
      std::vector<int> tempos = {tempo};
      for (int step = 0; step <= 255; ++step) {
        for (int candidate : {file_tempo + step, file_tempo - step}) {
          if (candidate >= 32 && candidate <= 255 && candidate != tempo &&
              (step != 0 || candidate == file_tempo + step)) {
            tempos.push_back(candidate);
          }
        }
      }
      std::vector<std::pair<int, int>> values = piece.values;
      std::stable_sort(
          values.begin(), values.end(),
          [](const auto& a, const auto& b) { return a.second < b.second; });
      ValueChoice best{tempo, values.front().first, values.front().second};
      double best_error = 1e300;
      for (int candidate : tempos) {
        for (auto [length, dots] : values) {
          const double error = std::fabs(
              static_cast<double>(NoteTicks(ValueUnits(candidate, length, dots),
                                            wanted_articulation, rest)
                                      .total()) -
              wanted_ticks);
          if (error < best_error - 1e-9) {
            best_error = error;
            best = {candidate, length, dots};
          }
        }
        if (best_error < 0.5) {
          break;
        }
      }
      if (best.tempo != tempo) {
        // Appended piece by piece: GCC 12 at -O3 takes "T" + a number for an
        // overlapping copy (-Wrestrict).
        text += 'T';
        text += std::to_string(best.tempo);
        tempo = best.tempo;
      }
      if (!rest && wanted_articulation != articulation) {
        articulation = wanted_articulation;
        text += articulation == Articulation::kLegato   ? "ML"
                : articulation == Articulation::kNormal ? "MN"
                                                        : "MS";
      }
      if (first_piece) {
        difference.See(static_cast<double>(speaker) / kTicksPerSecond,
                       song.Seconds(slot.start), Place(at));
        first_piece = false;
      }
      if (rest) {
        text += 'P';
      } else {
        text += 'N';
        text += std::to_string(SongNote(slot.key, moved));
        text += ';';
      }
      text += std::to_string(best.length);
      text.append(static_cast<std::size_t>(best.dots), '.');
      text += ' ';
      at = at + NoteValue(best.length, best.dots);
      speaker += NoteTicks(ValueUnits(best.tempo, best.length, best.dots),
                           articulation, rest)
                     .total();
    }
  }
  if (!text.empty()) {
    text.pop_back();
  }
  difference.See(static_cast<double>(speaker) / kTicksPerSecond,
                 song.Seconds(voice.slots.empty() ? 0 : voice.slots.back().end),
                 "the end");
  result.report = Report(voice, moved) +
                  difference.Line(mode == TimeMode::kScore ? "score" : "real");
  return result;
}

MidiSong ReadBootTune(std::string_view text) {
  // The numbers: after "GRUB_INIT_TUNE=" when the text holds it, else the
  // first line holding a digit.
  std::size_t start = 0;
  static constexpr std::string_view kKey = "GRUB_INIT_TUNE=";
  const std::size_t key = text.find(kKey);
  std::size_t end = text.size();
  if (key != std::string_view::npos) {
    start = key + kKey.size();
  } else {
    const std::size_t digit = text.find_first_of("0123456789");
    if (digit != std::string_view::npos) {
      start = text.rfind('\n', digit);
      start = start == std::string_view::npos ? 0 : start + 1;
    }
  }
  const std::size_t line_end = text.find('\n', start);
  if (line_end != std::string_view::npos) {
    end = line_end;
  }
  std::vector<uint32_t> numbers;
  std::vector<std::size_t> offsets;
  std::size_t i = start;
  while (i < end) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\r') {
      ++i;
      continue;
    }
    if (c < '0' || c > '9') {
      throw MidiFault(std::string("a boot tune holds only whole numbers; '") +
                          c + "' is not one",
                      i);
    }
    const std::size_t begun = i;
    uint64_t value = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > 1000000) {
        throw MidiFault("a boot tune's number above 1000000", begun);
      }
      ++i;
    }
    numbers.push_back(static_cast<uint32_t>(value));
    offsets.push_back(begun);
  }
  if (numbers.empty()) {
    throw MidiFault("no boot tune: no numbers (TEMPO PITCH DURATION ...)",
                    start);
  }
  if (numbers[0] == 0) {
    throw MidiFault("a boot tune's tempo of 0", offsets[0]);
  }
  if (numbers.size() < 3 || numbers.size() % 2 == 0) {
    throw MidiFault(
        "a boot tune is a tempo and pairs of pitch and duration; "
        "this one has " +
            std::to_string(numbers.size()) + " numbers",
        offsets.back());
  }
  MidiSong song;
  song.format = 0;
  song.tracks = 1;
  song.ticks_per_quarter = 1;  // a tick a beat, a beat a quarter
  song.tempos.push_back(
      {0, static_cast<uint32_t>(std::lround(60e6 / numbers[0]))});
  uint64_t tick = 0;
  for (std::size_t k = 1; k + 1 < numbers.size(); k += 2) {
    const uint32_t pitch = numbers[k];
    const uint32_t beats = numbers[k + 1];
    if (pitch != 0 && beats != 0) {
      song.notes.push_back({.start = tick,
                            .end = tick + beats,
                            .track = 0,
                            .channel = 0,
                            .key = NearestMidiNote(pitch),
                            .velocity = 100});
    } else if (beats != 0) {
      song.rest_marks.push_back(tick);
    }
    tick += beats;
  }
  song.end = tick;
  song.MapTempos();
  return song;
}

}  // namespace zorvelin
