// The music string interpreter against the real tone generator on simulated
// time: every tick is run by the test, so the events queued, the moment the
// generator starts and the moment PlayMusic returns are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "runtime/string_space.h"
#include "sound/music.h"
#include "sound/ports.h"
#include "sound/tone_generator.h"
#include "support/raises.h"
#include "support/simulated_timer.h"
#include "support/tone_generator_peer.h"

namespace zorvelin {
namespace {

using namespace std::literals;

class TestSpeaker final : public SpeakerPort {
 public:
  void SetGate(bool on) override { gate_on = on; }
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t new_divisor) override { divisor = new_divisor; }

  bool gate_on = false;
  uint16_t divisor = 0;
};

// An event as it began to sound, and the tick on which it began (counted
// from 0, the first tick of the rig).
struct Sounded {
  NoteEvent event;
  uint64_t start_tick = 0;
};

// What the tick saw of the interpreter just before it ran.
struct TickView {
  uint16_t byte_count = 0;
  std::size_t command_position = 0;
  bool part_queued = false;
};

// One machine: fresh state, generator and ports.
class Rig {
 public:
  // The rig looks at the generator on either side of every tick, whether
  // the test or a wait of the program runs it.
  Rig() : generator_(speaker_, timer_) {
    timer_.before_tick = [this] { BeforeTick(); };
    timer_.after_tick = [this] { AfterTick(); };
  }

  void Play(std::string_view text) {
    PlayMusic(state_, generator_, AsBytes(text), &command_position_);
  }
  // Lets everything queued sound to its end, recording it.
  void Drain() {
    generator_.StartSound();
    while (ToneGeneratorTestPeer(generator_).running()) {
      Tick();
    }
  }

  std::vector<NoteEvent> events() const {
    std::vector<NoteEvent> events;
    for (const Sounded& sounded : sounded_) {
      events.push_back(sounded.event);
    }
    return events;
  }

  void Tick() {
    if (!timer_.Tick()) {
      // The generator asked for a tick with nothing installed: it would wait
      // for ever.
      throw std::logic_error("tick without a tick source");
    }
  }

  MusicState& state() { return state_; }
  ToneGenerator& generator() { return generator_; }
  std::size_t command_position() const { return command_position_; }
  const std::vector<Sounded>& sounded() const { return sounded_; }
  const std::vector<TickView>& ticks() const { return ticks_; }

 private:
  void BeforeTick() {
    waiting_before_ = ToneGeneratorTestPeer(generator_).waiting_notes();
    remaining_before_ = ToneGeneratorTestPeer(generator_).remaining_ticks();
    ticks_.push_back(TickView{ToneGeneratorTestPeer(generator_).byte_count(),
                              command_position_, state_.part_queued});
  }
  void AfterTick() {
    // A tick that finds the event ending (or none sounding) takes the next.
    if (remaining_before_ <= 1 && ToneGeneratorTestPeer(generator_).running()) {
      sounded_.push_back(Sounded{
          NoteEvent{static_cast<uint8_t>(
                        waiting_before_ -
                        ToneGeneratorTestPeer(generator_).waiting_notes()),
                    ToneGeneratorTestPeer(generator_).remaining_ticks(),
                    speaker_.divisor},
          ticks_.size() - 1});
    }
  }

  MusicState state_;
  TestSpeaker speaker_;
  testing::SimulatedTimer timer_;
  ToneGenerator generator_;
  std::size_t command_position_ = 0;
  std::vector<Sounded> sounded_;
  std::vector<TickView> ticks_;
  uint16_t waiting_before_ = 0;
  uint16_t remaining_before_ = 0;
};

constexpr uint16_t kSilence = 18;
constexpr NoteEvent Tone(uint16_t ticks, uint16_t divisor) {
  return {1, ticks, divisor};
}
constexpr NoteEvent Gap(uint16_t ticks) { return {0, ticks, kSilence}; }
constexpr NoteEvent Rest(uint16_t ticks) { return {1, ticks, kSilence}; }

// Divisors 1193180 div f of the notes used below.
constexpr uint16_t kC4 = 1139;   // 1047 Hz
constexpr uint16_t kCs4 = 1075;  // 1109 Hz
constexpr uint16_t kEb4 = 958;   // 1245 Hz
constexpr uint16_t kGs4 = 718;   // 1661 Hz
constexpr uint16_t kN1 = 18356;  // 65 Hz
constexpr uint16_t kN37 = 2281;  // 523 Hz
constexpr uint16_t kN84 = 150;   // 7902 Hz

std::string Describe(const std::vector<NoteEvent>& events) {
  std::string text;
  for (const NoteEvent& event : events) {
    text += "{" + std::to_string(event.kind) + "," +
            std::to_string(event.ticks) + "," + std::to_string(event.divisor) +
            "} ";
  }
  return text;
}

std::string Describe(const MusicState& state) {
  return "T" + std::to_string(state.tempo) + " L" +
         std::to_string(state.default_length) + " O" +
         std::to_string(state.octave) + " articulation " +
         std::to_string(static_cast<int>(state.articulation)) + " mode " +
         std::to_string(static_cast<int>(state.play_mode)) +
         (state.part_queued ? " part queued" : "");
}

struct Case {
  std::string_view name;
  std::string_view text;
  std::vector<NoteEvent> events;  // all that was queued, in order
  MusicState state;               // after the call
  uint16_t error = testing::kNoError;
  std::size_t error_at = 0;  // offset of the command that raised it
};

// Tempo 120, length 4: 200 units, a sounding part of 175 units (262 ticks)
// and a gap of 25 (37 ticks); length 8: 100 units, 87 + 12 units (130 + 18
// ticks); a quarter rest 300 ticks.
const Case kCases[] = {
    {"lower case", "l8n37", {Tone(130, kN37), Gap(18)}, {.default_length = 8}},
    {"upper case", "L8N37", {Tone(130, kN37), Gap(18)}, {.default_length = 8}},
    {"blanks between digits",
     "l 8 n 3 7",
     {Tone(130, kN37), Gap(18)},
     {.default_length = 8}},
    {"blanks and TABs anywhere",
     " \tl\t8 N 3\t7 \t",
     {Tone(130, kN37), Gap(18)},
     {.default_length = 8}},
    {"eighth note then quarter rest",
     "l8n37l4n0",
     {Tone(130, kN37), Gap(18), Rest(300)},
     {}},
    {"length 0", "l0", {}, {}, error::kIllegalFunctionCall, 0},
    {"length 65", "l65", {}, {}, error::kIllegalFunctionCall, 0},
    {"negative length", "l-3", {}, {}, error::kIllegalFunctionCall, 0},
    {"length 264 counts whole", "l264", {}, {}, error::kIllegalFunctionCall, 0},
    {"note 85", "n85", {}, {}, error::kIllegalFunctionCall, 0},
    {"negative note", "n-3", {}, {}, error::kIllegalFunctionCall, 0},
    {"dot where a command begins",
     "l2.5",
     {},
     {.default_length = 2},
     error::kIllegalFunctionCall,
     2},
    {"length without digits", "l.5", {}, {}, error::kIllegalFunctionCall, 0},
    {"dotted note then a digit",
     "n37.5",
     {Tone(393, kN37), Gap(55)},
     {},
     error::kIllegalFunctionCall,
     4},
    {"dotted rest then a digit",
     "n.5",
     {Rest(450)},
     {},
     error::kIllegalFunctionCall,
     2},
    {"L1 then E sharp",
     "l1E+10",
     {},
     {.default_length = 1},
     error::kIllegalFunctionCall,
     2},
    {"note 1 then E sharp",
     "n1E+10",
     {Tone(262, kN1), Gap(37)},
     {},
     error::kIllegalFunctionCall,
     2},
    // E flat of octave 4 at length 7: 114 units, 99 + 14 (148 + 21 ticks).
    {"note 1 then E flat of length 7",
     "n1E-07",
     {Tone(262, kN1), Gap(37), Tone(148, kEb4), Gap(21)},
     {}},
    {"length after a semicolon", "N37;8", {Tone(130, kN37), Gap(18)}, {}},
    {"blank inside the note number",
     "N37 8",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"octave without digits", "O;", {}, {.octave = 0}},
    {"note without digits is a rest", "N;", {Rest(300)}, {}},
    {"pause without digits", "P;", {}, {}},
    {"length without digits, semicolon",
     "L;",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"tempo without digits", "T;", {}, {}, error::kIllegalFunctionCall, 0},
    {"no octave above 6", "O6>", {}, {.octave = 6}},
    {"no octave below 0", "O0<", {}, {.octave = 0}},
    {"octave up and down", "O2>><", {}, {.octave = 3}},
    {"quarter note", "C", {Tone(262, kC4), Gap(37)}, {}},
    {"one dot, 300 units", "C.", {Tone(393, kC4), Gap(55)}, {}},
    {"two dots, 350 units", "C..", {Tone(459, kC4), Gap(64)}, {}},
    {"three dots, 375 units", "C...", {Tone(492, kC4), Gap(69)}, {}},
    {"legato three dots, 375 units",
     "MLC...",
     {Tone(562, kC4)},
     {.articulation = Articulation::kLegato}},
    // d = 5: the dots add 2, 1 and then nothing.
    {"dots stop adding",
     "T255L64MLC......",
     {Tone(12, kC4)},
     {.tempo = 255,
      .default_length = 64,
      .articulation = Articulation::kLegato}},
    // d = 96000 div 16320 = 5: sounding 3 units (4 ticks), gap 1 (1 tick).
    {"shortest staccato note",
     "T255L64MSC",
     {Tone(4, kC4), Gap(1)},
     {.tempo = 255,
      .default_length = 64,
      .articulation = Articulation::kStaccato}},
    {"longest note",
     "T32L1MLC.",
     {Tone(6750, kC4)},
     {.tempo = 32, .default_length = 1, .articulation = Articulation::kLegato}},
    {"A flat is G sharp", "A-", {Tone(262, kGs4), Gap(37)}, {}},
    {"C sharp with plus", "c+", {Tone(262, kCs4), Gap(37)}, {}},
    {"C flat", "C-", {}, {}, error::kIllegalFunctionCall, 0},
    {"F flat", "F-", {}, {}, error::kIllegalFunctionCall, 0},
    {"E sharp", "E#", {}, {}, error::kIllegalFunctionCall, 0},
    {"B sharp", "B#", {}, {}, error::kIllegalFunctionCall, 0},
    {"B sharp with plus", "B+", {}, {}, error::kIllegalFunctionCall, 0},
    {"note with its own length", "C8", {Tone(130, kC4), Gap(18)}, {}},
    {"note length 0 is the default", "C0", {Tone(262, kC4), Gap(37)}, {}},
    {"note length 65", "C65", {}, {}, error::kIllegalFunctionCall, 0},
    {"semicolon ends a note length",
     "C;8",
     {Tone(262, kC4), Gap(37)},
     {},
     error::kIllegalFunctionCall,
     2},
    {"highest note", "N84", {Tone(262, kN84), Gap(37)}, {}},
    {"half rest after a semicolon", "N0;2", {Rest(600)}, {}},
    {"dotted pause", "P4.", {Rest(450)}, {}},
    {"pause 65", "P65", {}, {}, error::kIllegalFunctionCall, 0},
    {"semicolon after MF",
     "MBMF;",
     {},
     {.play_mode = PlayMode::kForeground},
     error::kIllegalFunctionCall,
     4},
    {"background", "MB", {}, {.play_mode = PlayMode::kBackground}},
    {"articulations", "MSMLMN", {}, {}},
    {"M with another letter", "MX", {}, {}, error::kIllegalFunctionCall, 0},
    {"M at the end", "M", {}, {}, error::kIllegalFunctionCall, 0},
    {"X then printable text", "XABC", {}, {}, error::kIllegalFunctionCall, 0},
    {"X at the end", "X", {}, {}, error::kIllegalFunctionCall, 0},
    {"X with two bytes left",
     "X\x02\x01"sv,
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    // No variable table: a type byte below 9 names nothing either.
    {"X with a text type byte",
     "X\x03\x00\x00"sv,
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"equals then printable text",
     "L=A",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"equals with a number type byte",
     "O=\x02\x01\x00"sv,
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"six digits", "L000008", {}, {}, error::kIllegalFunctionCall, 0},
    {"five digits", "L00008", {}, {.default_length = 8}},
    {"five-digit tempo", "T99999", {}, {}, error::kIllegalFunctionCall, 0},
    {"six-digit note length",
     "C000004",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"minus at the end", "L-", {}, {}, error::kIllegalFunctionCall, 0},
    {"plus at the end", "O+", {}, {}, error::kIllegalFunctionCall, 0},
    {"signs after signs", "O--3", {}, {.octave = 3}},
    {"sign before a letter reads 0",
     "L+N",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"semicolon where a command begins",
     ";",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"comma where a command begins",
     ",C",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"digit where a command begins",
     "8",
     {},
     {},
     error::kIllegalFunctionCall,
     0},
    {"position after blanks",
     "C  C-",
     {Tone(262, kC4), Gap(37)},
     {},
     error::kIllegalFunctionCall,
     3},
    {"empty text", "", {}, {}},
    {"blanks only", " \t ", {}, {}},
};

TEST(PlayMusicTable, QueuesTheEventsAndRaisesTheErrors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ": \"" + std::string(c.text) + "\"");
    Rig rig;
    EXPECT_RAISES([&] { rig.Play(c.text); }, c.error);
    if (c.error != testing::kNoError) {
      EXPECT_EQ(rig.command_position(), c.error_at);
    }
    rig.Drain();
    EXPECT_EQ(rig.events(), c.events) << Describe(rig.events());
    EXPECT_EQ(rig.state(), c.state) << Describe(rig.state());
  }
}

TEST(PlayMusicTable, ErrorInATextThatFitsComesBeforeAnySound) {
  Rig rig;
  EXPECT_RAISES([&] { rig.Play("CDEFGAB C-"); }, error::kIllegalFunctionCall);
  EXPECT_TRUE(rig.ticks().empty());
  EXPECT_FALSE(ToneGeneratorTestPeer(rig.generator()).running());
  EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(), 14 * 5);
}

TEST(PlayMusicTable, SettingsLastFromCallToCall) {
  Rig rig;
  rig.Play("L8O3MS");
  rig.Play("C");
  rig.Drain();
  // Octave 3 C, 523 Hz; 100 units staccato: 75 + 25 units.
  EXPECT_EQ(rig.events(), (std::vector{Tone(112, kN37), Gap(37)}));
}

// Frequencies in the order of N1 to N84, from the shifted top octave.
uint16_t ShiftedTopOctaveHz(int note) {
  static constexpr uint16_t kTop[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                        5920, 6272, 6645, 7040, 7459, 7902};
  int shift = 6 - (note - 1) / 12;
  uint16_t top = kTop[(note - 1) % 12];
  return shift == 0
             ? top
             : static_cast<uint16_t>((top + (1 << (shift - 1))) >> shift);
}

TEST(NotePitch, AllNotesFollowTheShiftAndEqualTemperament) {
  struct Known {
    int note;
    uint16_t freq_hz;
  };
  const Known known[] = {{1, 65},    {25, 262},  {34, 440}, {37, 523},
                         {49, 1047}, {58, 1760}, {84, 7902}};
  for (const Known& k : known) {
    SCOPED_TRACE("N" + std::to_string(k.note));
    EXPECT_EQ(NoteFrequency(static_cast<uint8_t>((k.note - 1) / 12),
                            static_cast<uint8_t>((k.note - 1) % 12)),
              k.freq_hz);
  }
  for (int note = 1; note <= 84; ++note) {
    SCOPED_TRACE("N" + std::to_string(note));
    uint16_t freq_hz = NoteFrequency(static_cast<uint8_t>((note - 1) / 12),
                                     static_cast<uint8_t>((note - 1) % 12));
    EXPECT_EQ(freq_hz, ShiftedTopOctaveHz(note));
    double tempered_hz = 440.0 * std::pow(2.0, (note - 34) / 12.0);
    EXPECT_NEAR(freq_hz / tempered_hz, 1.0, 0.01);

    // The note as PlayMusic queues it.
    Rig rig;
    rig.Play("MLN" + std::to_string(note));
    rig.Drain();
    EXPECT_EQ(rig.events(),
              (std::vector{
                  Tone(300, static_cast<uint16_t>(kTimerClockHz / freq_hz))}));
  }
}

// 100 notes of 11 units at tempo 255 and length 32: a sounding part of 9
// units (13 ticks) and a gap of 1 unit (1 tick) each, 200 events, far more
// than the queue's 38.
constexpr std::string_view kPrefix = "T255L32";
std::string HundredNotes() {
  return std::string(kPrefix) + std::string(100, 'C');
}

std::vector<NoteEvent> HundredNoteEvents() {
  std::vector<NoteEvent> events;
  for (int i = 0; i < 100; ++i) {
    events.push_back(Tone(13, kC4));
    events.push_back(Gap(1));
  }
  return events;
}

TEST(PlayMusicTiming, LongTextStartsWhenTheQueueFillsAndReadsOnWhileSounding) {
  Rig rig;
  rig.Play(HundredNotes());
  ASSERT_FALSE(rig.ticks().empty());
  // 19 notes fill the queue; the 20th waits, and its wait starts the sound.
  const TickView& first = rig.ticks().front();
  EXPECT_EQ(first.byte_count, 38 * 5);
  EXPECT_EQ(first.command_position, kPrefix.size() + 19);
  // The last note was read while earlier ones sounded.
  EXPECT_EQ(rig.ticks().back().command_position, kPrefix.size() + 99);
  // Some gap found the queue full after its sounding part went in, and the
  // command, tried again, queued the gap alone.
  bool part_waited = false;
  for (const TickView& tick : rig.ticks()) {
    part_waited |= tick.part_queued;
  }
  EXPECT_TRUE(part_waited);
  EXPECT_FALSE(rig.state().part_queued);
  rig.Drain();
  EXPECT_EQ(rig.events(), HundredNoteEvents());
}

TEST(PlayMusicTiming, LateErrorIsRaisedWhileEarlierNotesSound) {
  Rig rig;
  EXPECT_RAISES([&] { rig.Play(HundredNotes() + "C-"); },
                error::kIllegalFunctionCall);
  EXPECT_EQ(rig.command_position(), kPrefix.size() + 100);
  EXPECT_TRUE(ToneGeneratorTestPeer(rig.generator()).running());
  EXPECT_FALSE(rig.sounded().empty());
  // The tail of the tune is still queued; the generator plays it on.
  EXPECT_GT(ToneGeneratorTestPeer(rig.generator()).byte_count(), 0);
  rig.Drain();
  EXPECT_EQ(rig.events(), HundredNoteEvents());
}

TEST(PlayMusicTiming, ForegroundReturnsDuringTheLastTickOfTheNextToLastNote) {
  struct Timing {
    std::string_view name;
    std::string text;
    std::size_t current_event;    // index of the event sounding at return
    uint16_t bytes_left;          // still queued at return
    uint16_t waiting_notes_left;  // counted events among them
  };
  const Timing timings[] = {
      // The note's gap and the whole last note are still queued.
      {"two notes", "CD", 0, 3 * 5, 1},
      {"eighth note then rest", "l8n37l4n0", 0, 2 * 5, 1},
      {"legato", "MLCDE", 1, 1 * 5, 1},
      {"hundred notes", HundredNotes(), 196, 3 * 5, 1},
  };
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.name);
    Rig rig;
    rig.Play(t.text);
    ASSERT_EQ(rig.sounded().size(), t.current_event + 1);
    const Sounded& current = rig.sounded().back();
    EXPECT_EQ(current.event.kind, 1);
    // The tick on which the event's last tick began was the last one run.
    EXPECT_EQ(rig.ticks().size(), current.start_tick + current.event.ticks);
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).remaining_ticks(), 1);
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(),
              t.bytes_left);
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).waiting_notes(),
              t.waiting_notes_left);
    EXPECT_FALSE(rig.generator().SoundPending());
  }
}

// One counted event waiting and none sounding already reads as not pending
// (1 OR 0 is below 2), so a tune of a single note or rest returns as soon as
// the generator is started, before its first tick.
TEST(PlayMusicTiming, ForegroundWithOneNoteReturnsBeforeItsFirstTick) {
  struct Timing {
    std::string_view name;
    std::string_view text;
    uint16_t bytes_left;
  };
  const Timing timings[] = {
      {"one note", "C", 2 * 5},
      {"one legato note", "MLC", 1 * 5},
      {"one rest", "P4", 1 * 5},
  };
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.name);
    Rig rig;
    rig.Play(t.text);
    EXPECT_TRUE(rig.ticks().empty());
    EXPECT_TRUE(ToneGeneratorTestPeer(rig.generator()).running());
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(),
              t.bytes_left);
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).waiting_notes(), 1);
  }
}

TEST(PlayMusicTiming, BackgroundReturnsOnceTheLastEventIsQueued) {
  {
    SCOPED_TRACE("fits the queue");
    Rig rig;
    rig.Play("MBCDE");
    EXPECT_TRUE(rig.ticks().empty());
    EXPECT_TRUE(ToneGeneratorTestPeer(rig.generator()).running());
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(), 6 * 5);
  }
  {
    SCOPED_TRACE("longer than the queue");
    Rig rig;
    rig.Play("MB" + HundredNotes());
    // The last gap went into the room the last tick made, and no tick ran
    // after it.
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(), 38 * 5);
    EXPECT_EQ(rig.ticks().back().command_position, 2 + kPrefix.size() + 99);
    EXPECT_TRUE(ToneGeneratorTestPeer(rig.generator()).running());
    rig.Drain();
    EXPECT_EQ(rig.events(), HundredNoteEvents());
  }
}

TEST(PlayMusicTiming, EmptyTextReturnsAtOnce) {
  for (std::string_view text : {""sv, "  \t"sv}) {
    Rig rig;
    rig.Play(text);
    EXPECT_TRUE(rig.ticks().empty());
    EXPECT_FALSE(ToneGeneratorTestPeer(rig.generator()).running());
    EXPECT_EQ(ToneGeneratorTestPeer(rig.generator()).byte_count(), 0);
  }
}

TEST(MusicTextTest, SkipsBlanksUpperCasesAndPutsBack) {
  constexpr std::string_view kText = " a\tb C;";
  MusicText text(AsBytes(kText));
  EXPECT_EQ(text.Next(), 'A');
  EXPECT_EQ(text.rest().size(), 5u);  // "\tb C;" left as it stands
  EXPECT_EQ(text.Next(), 'B');
  EXPECT_EQ(text.Next(), 'C');
  text.PutBack();
  EXPECT_EQ(text.rest().size(), 2u);
  EXPECT_EQ(text.Next(), 'C');
  EXPECT_EQ(text.Next(), ';');
  EXPECT_EQ(text.Next(), std::nullopt);
  EXPECT_TRUE(text.used_up());
  EXPECT_EQ(kText, " a\tb C;");
}

}  // namespace
}  // namespace zorvelin
