// The hint collector: which value an error belongs to (while it is
// converted, or by the command of the music command string that was
// playing), the lines the values came from, the name refusals of opening,
// and how a value's text is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hints/hints.h"
#include "runtime/error.h"
#include "runtime/string_space.h"

namespace zorvelin {
namespace {

// A reader's reports of lines "label<TAB>field".
void ReadLines(Hints& hints, const std::vector<std::string>& fields) {
  // Both calls are needed before any line: errors raised between them count as refusals of the
  // name, and only after SongOpened can one belong to a value.
  hints.OpeningSong();
  hints.SongOpened();
  for (const std::string& field : fields) {
    // The label and TAB keep the hint about lines without a TAB out of the expected lists, which
    // would otherwise hold more than the hint under test.
    const std::string line = "x\t" + field;
    hints.LineRead(AsBytes(line), AsBytes(field));
  }
}

TEST(Hints, ErrorWhileAValueIsConvertedNamesItsLine) {
  Hints hints;
  // Values: 1 "37" and 2 "4" from line 1, 3 "1e40" from line 2.
  ReadLines(hints, {"37,4", "1e40", "4"});
  hints.Converting(1);
  // No Converted stands between values 1 and 2, so one conversion may begin on top of another; the
  // error goes to the last one begun.
  hints.Converting(2);
  hints.Converted();
  hints.Converting(3);
  hints.ErrorRaised(error::kOverflow);
  EXPECT_EQ(hints.SongHints("FILE"),
            std::vector<std::string>{
                "value 3 (line 2, \"1e40\") is too large a number"});
}

TEST(Hints, ErrorAfterTheConversionIsNoValues) {
  Hints hints;
  ReadLines(hints, {"37", "4"});
  hints.Converting(1);
  hints.Converted();
  hints.ErrorRaised(error::kOutOfStringSpace);
  // The string space's hint, and none about a value.
  EXPECT_EQ(hints.SongHints("FILE"),
            std::vector<std::string>{
                "the song is too long: the string space filled up with 1 pair "
                "read (line 2). It holds about 2,400 pairs of a two-digit note "
                "and a one-digit length; split the song into files of fewer "
                "pairs and play them one after another"});
}

TEST(Hints, CommandThatFailedPlayingNamesItsValue) {
  // "l4n37l64n85": pair 1's length command at 0 and note at 2, pair 2's at
  // 5 and 8.
  struct Case {
    // An index into the 11-character string. The cases take the first and last character of each
    // command, as any offset inside a command must lead to the same value.
    std::size_t offset;
    std::string hint;
  };
  // 37, 4 and 64 lie within the ranges these texts quote and are still named: the offset alone
  // picks the value, and its number is not checked again.
  const std::string note =
      " is not a note: notes are whole numbers 0 to 84, "
      "or 99 for a rest";
  const std::string length =
      " is not a length: lengths are whole numbers 1 to 64";
  // A pair is read note first but joined length first, so pair p's length is value 2p and its note
  // value 2p - 1. Offset 5 starts pair 2's length, value 4; offset 8 starts its note, value 3.
  const Case cases[] = {
      {0, "value 2 (line 2, \"4\")" + length},
      {1, "value 2 (line 2, \"4\")" + length},
      {2, "value 1 (line 1, \"37\")" + note},
      {4, "value 1 (line 1, \"37\")" + note},
      {5, "value 4 (line 4, \"64\")" + length},
      {7, "value 4 (line 4, \"64\")" + length},
      {8, "value 3 (line 3, \"85\")" + note},
      {10, "value 3 (line 3, \"85\")" + note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Hints hints;
    ReadLines(hints, {"37", "4", "85", "64"});
    // The arguments are where the length and the note command start. No pair number is passed, so
    // the calls must come in the order the pairs were read.
    hints.PairJoined(0, 2);
    hints.PairJoined(5, 8);
    *hints.Playing() = c.offset;
    // The error carries only its code; the offset stored through Playing's pointer is what ties it
    // to a command, so it has to be set first.
    hints.ErrorRaised(error::kIllegalFunctionCall);
    EXPECT_EQ(hints.SongHints("FILE"), std::vector<std::string>{c.hint});
  }
}

TEST(Hints, ErrorOnceThePlayingIsOverIsNoValues) {
  Hints hints;
  ReadLines(hints, {"37", "4"});
  hints.PairJoined(0, 2);
  *hints.Playing() = 2;
  // Without this call the offset 2 left behind would blame value 1, the note "37", as in the test
  // before.
  hints.Played();
  hints.ErrorRaised(error::kIllegalFunctionCall);
  EXPECT_TRUE(hints.SongHints("FILE").empty());
}

// The first and last cases raise the same code and differ only in whether SongOpened came first; a
// refusal of 0 means the error was not about the name.
TEST(Hints, OnlyTheNameErrorsOfOpeningAreNameRefusals) {
  struct Case {
    uint16_t code;
    bool opening;
    uint16_t refusal;
  };
  const Case cases[] = {
      {error::kFileNotFound, true, error::kFileNotFound},
      {error::kBadFileName, true, error::kBadFileName},
      {error::kPathNotFound, true, error::kPathNotFound},
      {error::kPathFileAccessError, true, 0},
      {error::kDeviceUnavailable, true, 0},
      {error::kFileNotFound, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Hints hints;
    hints.OpeningSong();
    if (!c.opening) {
      hints.SongOpened();
    }
    hints.ErrorRaised(c.code);
    EXPECT_EQ(hints.name_refusal(), c.refusal);
  }
}

TEST(Hints, LinesWithoutATabAndLineFeeds) {
  struct Case {
    const char* label;
    // One string is one line as the reader reports it. A bare line feed ends no such line, so the
    // line feed cases hold a whole file in one string.
    std::vector<std::string> lines;
    std::vector<std::string> hints;
  };
  const std::string shifted =
      " has no TAB: it gave an empty value and shifted the pairs after it "
      "(notes read as lengths); give it a TAB or remove it";
  const Case cases[] = {
      {"all with a TAB", {"a\t1", "b\t2"}, {}},
      {"the last without", {"a\t1", "b\t2", "end"}, {}},
      {"a title", {"title", "a\t1", "b\t2"}, {"line 1" + shifted}},
      {"the first of two",
       {"a\t1", "", "b\t2", "", "c\t3"},
       {"line 2" + shifted}},
      {"none with a TAB",
       {"1", "2"},
       {"no line has a TAB: a value is what stands after a line's last TAB, "
        "so every value was empty"}},
      {"one line only, without",
       {"1"},
       {"the song file holds no pair of a note and a length (it has 1 "
        "value), so nothing was played: each line holds a label, a TAB and "
        "a value, a note and a length in turn"}},
      {"line feeds",
       {"a\t1\nb\t2\n"},
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; convert it with sed -i 's/\\r*$/\\r/' FILE"}},
      {"line feeds after a title",
       {"title\na\t1\nb\t2\n"},
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; convert it with sed -i 's/\\r*$/\\r/' FILE",
        "once converted, line 1 (\"title\") has no TAB: it would give an "
        "empty value and shift the pairs after it; give it a TAB or remove "
        "it"}},
      {"line feeds, a line without a TAB further down",
       {"a\t1\nb\t2\nnote\nc\t3\n"},
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; convert it with sed -i 's/\\r*$/\\r/' FILE",
        "once converted, line 3 (\"note\") has no TAB: it would give an "
        "empty value and shift the pairs after it; give it a TAB or remove "
        "it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Hints hints;
    hints.OpeningSong();
    hints.SongOpened();
    for (const std::string& line : c.lines) {
      // The value is what follows the last TAB. For "a\t1\nb\t2\n" that is "2\n", a single value,
      // yet the expected hint is about line ends and not about a missing pair.
      const std::size_t tab = line.rfind('\t');
      const std::string field =
          tab == std::string::npos ? "" : line.substr(tab + 1);
      // The whole line goes along because an empty field alone cannot tell a line without a TAB
      // from one that ends in it.
      hints.LineRead(AsBytes(line), AsBytes(field));
    }
    EXPECT_EQ(hints.SongHints("FILE"), c.hints);
  }
}

TEST(Hints, ValueTextsAreQuotedEscapedAndCut) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The cut is at 24 bytes of text, not characters: 23 sevens and a two-byte character make 25, so
  // the character goes. The dots stand outside the closing quote, which keeps them apart from dots
  // in the value, and exactly 24 bytes get none.
  const Case cases[] = {
      {"x y", "\"x y\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"4\n\r\t\x1A\xE9", "\"4\\n\\r\\t\\x1A\\xE9\""},
      {std::string(30, '7'), "\"" + std::string(24, '7') + "\"..."},
      {std::string(24, '7'), "\"" + std::string(24, '7') + "\""},
      // UTF-8 is shown as it is; only bytes that are not UTF-8 are escaped.
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
      {"\xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"\xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
      {"\xC3", "\"\\xC3\""},                             // cut short
      {"\xC0\xAF", "\"\\xC0\\xAF\""},                    // overlong
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},           // a surrogate
      {"\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},  // past U+10FFFF
      {"\x80x", "\"\\x80x\""},                           // a lone continuation
      // A character that would pass the cut is left out whole.
      {std::string(23, '7') + "\xC3\xA9",
       "\"" + std::string(23, '7') + "\"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hints::Quoted(c.text), c.shown);
  }
}

}  // namespace
}  // namespace zorvelin
