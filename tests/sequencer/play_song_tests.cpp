/*
 * Runs PlaySong over literal value lists and checks the music string it builds, the dots it prints
 * and the error it raises. Each test goes through Walk, which sets up a fresh string space, screen
 * and call site, swaps the player for a recorder and returns an Outcome. Nothing is shared between
 * walks, so table rows can be added or reordered freely. Outcome is filled in after success and
 * failure alike, which lets a test check what a raised error leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "runtime/data_segment.h"
#include "runtime/screen.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/string_space.h"
#include "sequencer/play_song.h"
#include "support/string_sink.h"

namespace zorvelin {
namespace {

struct Outcome {
  int dots = 0;
  // No value means the player was never called, while an empty string means it was called with an
  // empty tune. The list "," gives the second, an overflowing note the first.
  std::optional<std::string> played;  // the string handed to the player
  std::optional<uint16_t> error;
  std::string value_list_after;
  int free_slots_after = 0;
  CodePlace place;  // the last call marked
};

// One walk over `value_list`, with the player replaced by a recorder; with
// `damage_after_playing` the recorder also overwrites the owner word in front
// of the music string's bytes.
Outcome Walk(const std::string& value_list, float length_scale = 1.0f,
             bool software = false, bool damage_after_playing = false) {
  DataSegment segment;
  StringSpace space(segment);
  MemoryScreen screen(80, 25);
  StringSink sink;
  Console console(screen, sink, /*stdout_is_console=*/false);
  Numbers numbers(space, software);
  CallSite site;
  Text list = space.NewVariable();
  space.AssignText(list, space.MakeIntermediate(AsBytes(value_list)));
  Text music_string = space.NewVariable();
  Outcome outcome;
  try {
    SongObserver nobody;
    PlaySong({space, console, site, nobody}, numbers, length_scale, list,
             music_string, [&](std::span<const uint8_t> bytes) {
               // The bytes are copied because the music string is freed once the player returns.
               outcome.played = std::string(bytes.begin(), bytes.end());
               if (damage_after_playing) {
                 // The word two bytes into the variable holds the address of its bytes, and the
                 // owner word sits just below that address.
                 const uint16_t place = segment.Word(
                     static_cast<uint16_t>(music_string.place + 2));
                 segment.SetWord(static_cast<uint16_t>(place - 2), 0x1234);
               }
             });
  } catch (const RaisedError& raised) {
    outcome.error = raised.code();
    // A raised error can leave intermediates in use; without this release the free slot count
    // would not return to its full value.
    space.ReleaseIntermediates();
  }
  outcome.dots =
      static_cast<int>(std::count(sink.bytes.begin(), sink.bytes.end(), '.'));
  outcome.value_list_after = space.ToString(list);
  outcome.free_slots_after = space.FreeIntermediateSlots();
  outcome.place = site.place();
  return outcome;
}

TEST(PlaySong, WalkTable) {
  struct Case {
    std::string value_list;
    int dots;
    std::optional<std::string> played;
    std::optional<uint16_t> error;
  };
  // Values are taken in pairs, note then length, and written length first. A dot appears for each
  // complete pair and one more for the pass that finds no further pair, so ",37,8,40," prints two
  // dots and drops the 40. An error ends the walk before the next dot.
  const Case cases[] = {
      {",", 1, "", {}},
      {",37,", 1, "", {}},
      {",37,8,", 2, "l8n37", {}},
      {",37,8,40,", 2, "l8n37", {}},
      {",37,8,40,4,", 3, "l8n37l4n40", {}},
      {",99,16,", 2, "l16n0", {}},
      {",,8,", 2, "l8n0", {}},
      {",x,8,", 2, "l8n0", {}},
      {",37,,", 2, "l0n37", {}},
      {", 37 , 8 ,", 2, "l8n37", {}},
      {",37,2.5,", 2, "l2.5n37", {}},
      {",-5,8,", 2, "l8n-5", {}},
      {",37,1E7,", 2, "l1E+07n37", {}},
      {",37,8,99,4,,", 3, "l8n37l4n0", {}},  // the worked example
      {",1E39,8,", 1, {}, error::kOverflow},
      {",37,1E39,", 1, {}, error::kOverflow},
      {",12%,4,", 2, "l4n12", {}},
      {",1.5%,4,", 1, {}, error::kTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_list);
    Outcome outcome = Walk(c.value_list);
    EXPECT_EQ(outcome.dots, c.dots);
    EXPECT_EQ(outcome.played, c.played);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.value_list_after, c.value_list);
    EXPECT_EQ(outcome.free_slots_after, StringSpace::kIntermediateSlots);
  }
}

// The mark in force when a call fails names that call: a note or a length
// too large fails where its number is taken, and a string space found
// damaged after the tune was played fails where the music string is freed.
TEST(PlaySong, TheFailingCallIsMarked) {
  struct Case {
    std::string value_list;
    bool damage_after_playing;
    std::optional<uint16_t> error;
    CodePlace place;
  };
  const Case cases[] = {
      {",1E39,8,", false, error::kOverflow, {0x0003, 0x0048}},
      {",37,1E39,", false, error::kOverflow, {0x0003, 0x004F}},
      {",37,8,", true, error::kStringSpaceCorrupt, {0x0003, 0x006D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_list);
    Outcome outcome = Walk(c.value_list, 1.0f, false, c.damage_after_playing);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.place, c.place);
  }
}

// The rest is chosen by numeric value, not by spelling: &H63 is 6 * 16 + 3 = 99. Single precision
// values near 99 lie about 0.0000076 apart, so 99.000001 rounds to 99 as well, while 99.5 is exact
// and stays a note.
TEST(PlaySong, NoteValuesThatBecomeARest) {
  struct Case {
    std::string note;
    std::string played;
  };
  const Case cases[] = {
      {"99", "l4n0"},        {" 99", "l4n0"},     {"99.0", "l4n0"},
      {"099", "l4n0"},       {"9.9E1", "l4n0"},   {"&H63", "l4n0"},
      {"99.000001", "l4n0"}, {"99.5", "l4n99.5"}, {"98", "l4n98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Outcome outcome = Walk("," + c.note + ",4,");
    EXPECT_EQ(outcome.played, c.played);
    EXPECT_EQ(outcome.error, std::nullopt);
  }
}

// The scale applies to the length alone: 8 * 2 gives l16 and 3 * 0.5 gives l1.5, with n37
// unchanged.
TEST(PlaySong, LengthScaleMultipliesAndRoundsOnce) {
  EXPECT_EQ(Walk(",37,8,", 2.0f).played, "l16n37");
  EXPECT_EQ(Walk(",37,3,", 0.5f).played, "l1.5n37");
}

TEST(PlaySong, SoftwareArithmeticGivesTheSameStrings) {
  // The lists include .1 and 1e-8, which have no exact binary form, and 16777215, which is 2^24 -
  // 1 and fills a 24-bit significand.
  for (const char* list :
       {",37,8,40,4,", ",99.000001,1E7,", ",.1,1e-8,", ",16777215,12345678,"}) {
    SCOPED_TRACE(list);
    Outcome hardware = Walk(list, 1.0f, false);
    Outcome software = Walk(list, 1.0f, true);
    EXPECT_EQ(hardware.played, software.played);
    EXPECT_EQ(hardware.error, software.error);
  }
}

TEST(PlaySong, CommaInsideAFieldMakesTwoValues) {
  // The reader turns the line "<TAB>1,2" into the values 1 and 2.
  EXPECT_EQ(Walk(",1,2,").played, "l2n1");
}

}  // namespace
}  // namespace zorvelin
