#include "sequencer/play_song.h"

#include "runtime/call_sites.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/text_primitives.h"

namespace zorvelin {
namespace {

// Keeps the procedure depth right however the sequencer ends. When it ends well
// Leave() may raise (a damaged string space found while the locals are
// freed); when an error has been raised already, nothing more is raised.
class ProcedureScope {
 public:
  explicit ProcedureScope(StringSpace& space) : space_(space) {
    space_.EnterProcedure();
  }
  ~ProcedureScope() {
    if (!left_) {
      try {
        space_.LeaveProcedure();
      } catch (const RaisedError&) {
      }
    }
  }
  void Leave() {
    left_ = true;
    space_.LeaveProcedure();
  }
  ProcedureScope(const ProcedureScope&) = delete;
  ProcedureScope& operator=(const ProcedureScope&) = delete;

 private:
  StringSpace& space_;
  bool left_ = false;
};

}  // namespace

void PlaySong(const SongContext& context, Numbers& numbers, float length_scale,
              Text value_list, Text music_string, const MusicPlayer& play) {
  StringSpace& space = context.space;
  CallSite& site = context.site;
  SongObserver& observer = context.observer;
  ProcedureScope scope(space);
  ExtendedEngine& engine = numbers.engine();
  const Text comma = space.Literal(",");
  const Text letter_l = space.Literal("l");
  const Text letter_n = space.Literal("n");
  // A procedure's local texts start empty on every entry.
  space.ReleaseText(music_string);

  // The sequencer's numbers are Singles, made and compared by the run's number
  // engine as the program's own arithmetic does (in software under NO87),
  // so even its constants come from integers through that engine.
  const float kZero = numbers.IntegerToSingle(0);
  const float kOne = numbers.IntegerToSingle(1);
  const float kRest = numbers.IntegerToSingle(99);
  float pos = kOne;
  // The number of the note value of the pair under way; its length is the
  // next.
  std::size_t note_value = 1;
  for (;;) {
    site.Enter(call_site::kSequencerSayDot);
    context.console.PrintText(".");
    // The three commas around a pair: before the note, between the note
    // and the length, after the length.
    site.Enter(call_site::kSequencerFindNote);
    float note_comma = numbers.IntegerToSingle(
        FindText(space, numbers.RoundToInteger(pos), value_list, comma));
    site.Enter(call_site::kSequencerFindLength);
    float length_comma = numbers.IntegerToSingle(
        FindText(space, numbers.RoundToInteger(numbers.Add(pos, kOne)),
                 value_list, comma));
    if (numbers.Equal(length_comma, kZero)) {
      break;
    }
    site.Enter(call_site::kSequencerFindEnd);
    float end_comma = numbers.IntegerToSingle(
        FindText(space, numbers.RoundToInteger(numbers.Add(length_comma, kOne)),
                 value_list, comma));
    if (numbers.Equal(end_comma, kZero)) {
      break;
    }

    site.Enter(call_site::kSequencerTakeNote);
    int16_t note_start = numbers.RoundToInteger(numbers.Add(note_comma, kOne));
    int16_t note_length = numbers.RoundToInteger(
        numbers.Subtract(engine.Subtract(engine.FromSingle(length_comma),
                                         engine.FromSingle(note_comma)),
                         kOne));
    Text note_text = Substring(space, value_list, note_start, note_length);
    observer.Converting(note_value);
    float note = numbers.StoreSingle(numbers.ParseNumber(note_text));

    site.Enter(call_site::kSequencerTakeLength);
    int16_t length_start =
        numbers.RoundToInteger(numbers.Add(length_comma, kOne));
    int16_t length_length = numbers.RoundToInteger(
        numbers.Subtract(engine.Subtract(engine.FromSingle(end_comma),
                                         engine.FromSingle(length_comma)),
                         kOne));
    Text length_text =
        Substring(space, value_list, length_start, length_length);
    observer.Converting(note_value + 1);
    float length =
        numbers.StoreProduct(numbers.ParseNumber(length_text), length_scale);
    observer.Converted();

    // 99 is the song file's rest; the player's rest is note 0.
    if (numbers.Equal(note, kRest)) {
      note = kZero;
    }

    // Each number text is made just before the join that uses it, so that
    // the string space holds no more at once than it must.
    const auto length_command =
        static_cast<std::size_t>(space.Length(music_string));
    site.Enter(call_site::kSequencerJoinL);
    Text joined = Concat(space, music_string, letter_l);
    site.Enter(call_site::kSequencerJoinLength);
    joined =
        Concat(space, joined, TrimLeft(space, numbers.FormatNumber(length)));
    observer.PairJoined(length_command,
                        static_cast<std::size_t>(space.Length(joined)));
    site.Enter(call_site::kSequencerJoinN);
    joined = Concat(space, joined, letter_n);
    site.Enter(call_site::kSequencerJoinNote);
    joined = Concat(space, joined, TrimLeft(space, numbers.FormatNumber(note)));
    site.Enter(call_site::kSequencerStoreString);
    space.AssignText(music_string, joined);
    pos = end_comma;
    note_value += 2;
  }

  site.Enter(call_site::kSequencerPlay);
  play(space.Bytes(music_string));
  site.Enter(call_site::kSequencerRelease);
  space.ReleaseText(music_string);
  scope.Leave();
}

}  // namespace zorvelin
