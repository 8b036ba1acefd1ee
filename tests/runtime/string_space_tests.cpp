/*
 * Checks the string space down to its words in the data segment, then the text primitives built on
 * it. A text is a place holding two words, length and address of the bytes, and a block is an
 * owner word followed by the bytes; owner and address must point at each other. Tests make
 * intermediates, move them into variables or consume them, and then compare contents, used slots
 * and available bytes. Asking for the available bytes compacts the space, so tests that depend on
 * the layout read places and words before they ask. Expected sizes come from the block rule, two
 * bytes plus the length rounded up to even.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

using testing::kNoError;

using namespace std::string_literals;

constexpr uint16_t kStart = DataSegment::kStringSpaceStart;
constexpr uint16_t kCapacity = DataSegment::kStringSpaceCapacity;

// Owner word plus bytes padded to even: a length of 7 gives 2 + 8 = 10, and 6 gives 2 + 6 = 8.
uint16_t BlockBytes(std::size_t length) {
  return static_cast<uint16_t>(2 + ((length + 1) & ~std::size_t{1}));
}

class StringSpaceTest : public ::testing::Test {
 protected:
  // The result takes a slot, unless it is empty, until it is assigned, consumed or released.
  Text Make(const std::string& bytes) {
    return space.MakeIntermediate(AsBytes(bytes));
  }
  // Goes through an intermediate that AssignText moves into the variable, so the new block is the
  // variable's own and no slot stays in use.
  Text Var(const std::string& bytes = "") {
    const Text variable = space.NewVariable();
    space.AssignText(variable, Make(bytes));
    return variable;
  }
  Text Lit(const std::string& bytes) { return space.Literal(bytes); }
  std::string Str(Text text) { return space.ToString(text); }
  // Address of the text's bytes at this moment. Compaction rewrites the word, so a value read
  // before an allocation may be out of date after it.
  uint16_t Place(Text text) {
    return segment.Word(static_cast<uint16_t>(text.place + 2));
  }
  int UsedSlots() {
    return StringSpace::kIntermediateSlots - space.FreeIntermediateSlots();
  }

  DataSegment segment;
  // Declared after the segment that it refers to and sets up.
  StringSpace space{segment};
};

// --- The blocks, byte for byte ----------------------------------------------

TEST_F(StringSpaceTest, StartsAsOneFreeBlockWithTheEndMarker) {
  // A free block's first word is its size minus one, which is odd because block sizes are even.
  // The word 0xFFFF ends the space.
  EXPECT_EQ(segment.Word(kStart), kCapacity - 1);
  EXPECT_EQ(segment.Word(DataSegment::kStringSpaceEnd), 0xFFFF);
  EXPECT_EQ(space.FreeIntermediateSlots(), 20);
  EXPECT_EQ(space.depth(), 0);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, BlockTakesOwnerWordAndBytesPaddedToEven) {
  struct Case {
    std::string bytes;
    uint16_t block_bytes;
  };
  const Case cases[] = {{"a", 4}, {"ab", 4}, {"abc", 6}, {"abcdefg", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A fresh space per case puts the block at kStart, so its words can be read at known
    // addresses.
    DataSegment fresh;
    StringSpace s(fresh);
    const Text v = s.NewVariable();
    s.AssignText(v, s.Literal(c.bytes));
    // The owner word names the variable; the bytes follow it.
    EXPECT_EQ(fresh.Word(kStart), v.place);
    EXPECT_EQ(fresh.Word(static_cast<uint16_t>(v.place + 2)), kStart + 2);
    EXPECT_EQ(fresh.Word(v.place), c.bytes.size());
    // The rest stays one free block, its size minus one in its first word.
    const auto rest = static_cast<uint16_t>(kStart + c.block_bytes);
    EXPECT_EQ(fresh.Word(rest), kCapacity - c.block_bytes - 1);
    EXPECT_EQ(s.heap().AvailableBytes(), kCapacity - c.block_bytes);
  }
}

TEST_F(StringSpaceTest, FreeingWritesSizeMinusOne) {
  const Text v = Var("abc");
  space.ReleaseText(v);
  // "abc" takes 2 + 4 bytes, so the freed block of 6 is marked with 5.
  EXPECT_EQ(segment.Word(kStart), 5);
  EXPECT_EQ(space.Length(v), 0);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, NextFitTriesTheRovingPositionFirst) {
  const Text a = Var("aaaa");
  const Text b = Var("bbbb");
  space.ReleaseText(a);
  // The hole left by `a` would fit, but the roving position is after `b`.
  const Text c = Var("cccc");
  // Blocks a and b take 6 bytes each, so c starts 12 bytes in and its bytes follow the owner word.
  // Reusing the hole would have given kStart + 2.
  EXPECT_EQ(Place(c), kStart + 2 * 6 + 2);
  EXPECT_EQ(Str(b), "bbbb");
}

TEST_F(StringSpaceTest, ExactFitMovesRovingPositionToNextBlock) {
  // Fill the space exactly, free a middle block and refill it exactly.
  const Text a = Var(std::string(100, 'a'));
  const Text b = Var(std::string(100, 'b'));
  const Text c = Var(std::string(30000, 'c'));
  // The length is what remains after two blocks of 102 and one of 30002, less the owner word of
  // this block. No free byte is left, so later places can only come from released blocks.
  const Text d = Var(std::string(kCapacity - 2 * 102 - 30002 - 2, 'd'));
  space.ReleaseText(b);
  const Text e = Var(std::string(99, 'e'));  // the same 102-byte block
  EXPECT_EQ(Place(e), kStart + 102 + 2);
  // The roving position is now the block after it.
  space.ReleaseText(c);
  const Text f = Var("f");
  EXPECT_EQ(Place(f), kStart + 2 * 102 + 2);
  EXPECT_EQ(Str(a), std::string(100, 'a'));
  EXPECT_EQ(Str(d), std::string(kCapacity - 2 * 102 - 30002 - 2, 'd'));
  // The block of c gave up 4 bytes for "f": an owner word and one padded byte.
  EXPECT_EQ(space.heap().AvailableBytes(), 30002 - 4);
}

TEST_F(StringSpaceTest, ScanMergesNeighbouringFreeBlocks) {
  const Text a = Var(std::string(1000, 'a'));
  const Text b = Var(std::string(1000, 'b'));
  const Text c = Var(std::string(1000, 'c'));
  const Text rest = Var(std::string(30000, 'r'));
  // Fills the space to the end, so the holes made next are the sole free bytes.
  const Text last = Var(std::string(kCapacity - 3 * 1002 - 30002 - 2, 'z'));
  space.ReleaseText(a);
  space.ReleaseText(b);
  EXPECT_EQ(segment.Word(kStart), 1001);  // not merged by freeing
  // Needs both holes; found by the scan from the start, without compaction.
  const Text d = Var(std::string(2000, 'd'));
  // The two holes of 1002 merge to 2004 and d takes 2002 of them. That c keeps its old place
  // proves that nothing was moved.
  EXPECT_EQ(Place(d), kStart + 2);
  EXPECT_EQ(Place(c), kStart + 2 * 1002 + 2);
  EXPECT_EQ(Str(c), std::string(1000, 'c'));
  EXPECT_EQ(Str(rest), std::string(30000, 'r'));
  EXPECT_EQ(space.Length(last), kCapacity - 3 * 1002 - 30002 - 2);
  EXPECT_EQ(Str(d), std::string(2000, 'd'));
}

TEST_F(StringSpaceTest, CompactionSlidesBlocksDownAndUpdatesOwners) {
  const Text a = Var(std::string(1000, 'a'));
  const Text b = Var(std::string(3000, 'b'));
  const Text c = Var(std::string(1000, 'c'));
  const Text d = Var(std::string(30000, 'd'));
  // The blocks of a, b and c take 5006 bytes, and this length leaves 998 free at the end.
  const Text last = Var(std::string(kCapacity - 5006 - 30002 - 998 - 2, 'z'));
  space.ReleaseText(a);
  space.ReleaseText(c);
  // Free: 1002 + 1002 + 998 at the end, none of them big enough alone.
  const Text e = Var(std::string(2900, 'e'));
  // With a gone, b slides down to the start, and its owner word moves along with its bytes. The
  // block of d then follows at 3002, after b's block, because c is gone too.
  EXPECT_EQ(Place(b), kStart + 2);
  EXPECT_EQ(segment.Word(kStart), b.place);
  EXPECT_EQ(Place(d), kStart + 3002 + 2);
  EXPECT_EQ(Str(b), std::string(3000, 'b'));
  EXPECT_EQ(Str(d), std::string(30000, 'd'));
  EXPECT_EQ(Place(last), kStart + 3002 + 30002 + 2);
  EXPECT_EQ(Str(e), std::string(2900, 'e'));
  // The free bytes come to 3002 in total, and e's block uses 2902 of them, which leaves 100.
  EXPECT_EQ(space.heap().AvailableBytes(), 3002 - 2902);
}

TEST_F(StringSpaceTest, ConcatReadsOperandPlacesAgainAfterCompaction) {
  const Text filler = Var(std::string(19000, 'f'));
  const Text left = Var(std::string(10000, 'L'));
  const Text hole = Var(std::string(15000, 'h'));
  const Text right = Var(std::string(10000, 'R'));
  space.ReleaseText(filler);
  space.ReleaseText(hole);
  const uint16_t left_before = Place(left);
  // The result needs 20,002 bytes, but the holes have 19,002 and 15,002 and the free end less than
  // either. Allocation must compact, which moves both operands; addresses read before it would
  // copy the wrong bytes.
  const Text sum = Concat(space, left, right);
  EXPECT_NE(Place(left), left_before);  // it was moved
  EXPECT_EQ(Str(sum), std::string(10000, 'L') + std::string(10000, 'R'));
  EXPECT_EQ(Str(left), std::string(10000, 'L'));
  EXPECT_EQ(Str(right), std::string(10000, 'R'));
}

// --- Texts, literals and ownership
// --------------------------------------------

TEST_F(StringSpaceTest, LiteralsLiveInStaticDataAndAreShared) {
  const Text comma = Lit(",");
  // Asking for the same short bytes again returns the same text, so repeated literals use no more
  // static data. The 256-byte literal below is stored anew at every request.
  EXPECT_EQ(Lit(","), comma);
  EXPECT_NE(Lit("/?"), comma);
  EXPECT_LT(Place(comma), DataSegment::kStaticDataEnd);
  EXPECT_EQ(Lit(""), space.EmptyText());
  const std::string long_bytes(256, '\0');
  EXPECT_NE(Lit(long_bytes), Lit(long_bytes));
  EXPECT_EQ(Text{}, space.EmptyText());
  // Literals and the empty text take nothing from the string space.
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, AssignMovesIntermediatesAndCopiesVariables) {
  const Text v = space.NewVariable();
  const Text piece = Make("move me");
  const uint16_t place = Place(piece);
  space.AssignText(v, piece);
  // A move keeps the bytes where they are: the owner word is changed to name the variable, and the
  // slot is given back.
  EXPECT_EQ(Place(v), place);  // moved, not copied
  EXPECT_EQ(segment.Word(static_cast<uint16_t>(place - 2)), v.place);
  EXPECT_EQ(UsedSlots(), 0);

  const Text w = space.NewVariable();
  space.AssignText(w, v);
  EXPECT_NE(Place(w), Place(v));
  EXPECT_EQ(Str(w), "move me");
  space.AssignText(w, Lit("lit"));
  EXPECT_EQ(Str(w), "lit");
  // A literal has to be copied, since the variable must own its block while the literal stays in
  // static data.
  EXPECT_NE(Place(w), Place(Lit("lit")));
  // Self-assignment must keep the text; releasing the old block before copying would lose it.
  space.AssignText(w, w);
  EXPECT_EQ(Str(w), "lit");
  space.AssignText(w, space.EmptyText());
  EXPECT_EQ(space.Length(w), 0);
  // After w is emptied, what remains is v's block for "move me": 7 bytes, so 10 with padding and
  // owner word.
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - BlockBytes(7));
}

TEST_F(StringSpaceTest, TooManyIntermediatesRaises16BeforeAllocating) {
  std::vector<Text> held;
  for (int i = 0; i < StringSpace::kIntermediateSlots; ++i) {
    held.push_back(Make("x"));
  }
  // This works although the 20 slots are full, so v can serve as a target for the failing
  // assignment below.
  const Text v = Var();  // the empty text needs no slot
  EXPECT_RAISES([&] { Make("y"); }, error::kStringFormulaTooComplex);
  EXPECT_RAISES([&] { CharFromCode(space, 65); },
                error::kStringFormulaTooComplex);
  // Copying a literal into a variable goes through a slot as well, so it fails here and v stays
  // empty.
  EXPECT_RAISES([&] { space.AssignText(v, Lit("z")); },
                error::kStringFormulaTooComplex);
  EXPECT_EQ(space.Length(v), 0);
  for (Text t : held) {
    space.Consume(t);
  }
  // The whole capacity is back, so none of the three failed calls left a block behind.
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

// --- The primitives' edge cases
// -----------------------------------------------

TEST_F(StringSpaceTest, FindTextCases) {
  struct Case {
    int16_t start;
    std::string text, pattern;
    std::optional<int16_t> result;  // nothing: error 5
  };
  // An empty pattern is found at the start position as long as that lies within the text: 3 in
  // "abc" gives 3, but 4 gives 0. A start below 1 is an error even when the text is empty. In
  // "aab" the search for "ab" has to try again from the second "a" and gives 2.
  const Case cases[] = {
      {1, "abc", "", 1},      {3, "abc", "", 3},      {4, "abc", "", 0},
      {1, "", "", 0},         {0, "abc", "b", {}},    {-1, "abc", "b", {}},
      {0, "", "b", {}},       {-1, "", "b", {}},      {2, "abab", "ab", 3},
      {4, "abab", "ab", 0},   {1, "ab", "abc", 0},    {1, "ABC", "b", 0},
      {1, "aab", "ab", 2},    {1, "abcab", "cab", 3}, {5, "abc", "", 0},
      {1, "x\0y"s, "\0"s, 2}, {3, "abab", "b", 4},    {1, "abab", "abab", 1},
  };
  for (const Case& c : cases) {
    for (bool intermediates : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.start << " «" << c.text << "» «"
                                        << c.pattern << "» " << intermediates);
      const Text text = intermediates ? Make(c.text) : Var(c.text);
      const Text pattern = intermediates ? Make(c.pattern) : Var(c.pattern);
      // Counted rather than assumed, because empty texts take no slot even when they are made as
      // intermediates.
      const int used = UsedSlots();
      // A value that no search returns, so a call that set nothing cannot pass as "not found".
      int16_t found = -99;
      const auto find = [&] {
        found = FindText(space, c.start, text, pattern);
      };
      if (c.result) {
        EXPECT_RAISES(find, kNoError);
        EXPECT_EQ(found, *c.result);
        EXPECT_EQ(UsedSlots(), 0);
      } else {
        EXPECT_RAISES(find, error::kIllegalFunctionCall);
        EXPECT_EQ(UsedSlots(), used);  // nothing consumed
        // The failed call consumed nothing, so its operands are given back here before the next
        // round.
        space.ReleaseIntermediates();
      }
      if (!intermediates) {
        EXPECT_EQ(Str(text), c.text);
        EXPECT_EQ(Str(pattern), c.pattern);
      }
    }
  }
  // Without a start position the search begins at the first character.
  EXPECT_EQ(FindText(space, Lit("abcb"), Lit("b")), 2);
}

TEST_F(StringSpaceTest, SubstringCases) {
  struct Case {
    std::string text;
    int16_t start, length;
    std::optional<std::string> result;  // nothing: error 5
  };
  // A start past the end gives the empty text, and a length is cut to what is left. With start 2
  // and length 32767 their sum is 32769, more than int16_t holds, yet the result must be "bc". A
  // start below 1 or a negative length is an error, also for an empty text.
  const Case cases[] = {
      {"abc", 4, 5, ""},    {"abc", 10, 1, ""},     {"abc", 2, 32767, "bc"},
      {"abc", 1, 0, ""},    {"abc", 2, 0, ""},      {"abc", 0, 1, {}},
      {"abc", 1, -1, {}},   {"", 0, 0, {}},         {"", 1, 5, ""},
      {"abc", 1, 3, "abc"}, {"abc", 3, 1, "c"},     {"abcd", 2, 2, "bc"},
      {"abc", -5, 2, {}},   {"abc", 1, -32768, {}}, {"abc", 32767, 1, ""},
  };
  for (const Case& c : cases) {
    for (bool intermediate : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "«" << c.text << "» " << c.start << " " << c.length << " "
                   << intermediate);
      const Text text = intermediate ? Make(c.text) : Var(c.text);
      const int used = UsedSlots();
      Text result;
      const auto substring = [&] {
        result = Substring(space, text, c.start, c.length);
      };
      if (c.result) {
        // ASSERT rather than EXPECT, because after an error the result would not be set and the
        // checks below would mean nothing.
        ASSERT_RAISES(substring, kNoError);
        EXPECT_EQ(Str(result), *c.result);
        if (c.result->empty()) {
          // An empty result is the shared empty text itself, not a block of length 0.
          EXPECT_EQ(result, space.EmptyText());
        } else {
          EXPECT_TRUE(space.IsIntermediate(result));
          EXPECT_NE(result, text);  // a copy, even of the whole text
        }
        // Consuming the shared empty text is allowed and changes nothing, so both kinds of result
        // can be handled alike.
        space.Consume(result);
        EXPECT_EQ(UsedSlots(), 0);
      } else {
        EXPECT_RAISES(substring, error::kIllegalFunctionCall);
        EXPECT_EQ(UsedSlots(), used);
        space.ReleaseIntermediates();
      }
      if (!intermediate) {
        EXPECT_EQ(Str(text), c.text);
      }
    }
  }
}

TEST_F(StringSpaceTest, CharFromCodeCases) {
  struct Case {
    int16_t code;
    std::optional<std::string> result;
  };
  // The codes 0 to 255 give one byte each, including 0. The values just outside, -1 and 256, are
  // errors and leave no slot in use.
  const Case cases[] = {{9, "\t"}, {0, "\0"s}, {255, "\xFF"}, {65, "A"},
                        {256, {}}, {-1, {}},   {-32768, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Text result;
    const auto make = [&] { result = CharFromCode(space, c.code); };
    if (c.result) {
      ASSERT_RAISES(make, kNoError);
      EXPECT_TRUE(space.IsIntermediate(result));
      EXPECT_EQ(Str(result), *c.result);
      space.Consume(result);
    } else {
      EXPECT_RAISES(make, error::kIllegalFunctionCall);
      EXPECT_EQ(UsedSlots(), 0);
    }
  }
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, ConcatConsumesIntermediatesOnly) {
  const Text list = Var(",37,");
  // The inner result is consumed by the outer call, as is "8". The variable and the literal are
  // left as they are, so one slot remains for the final text.
  const Text joined = Concat(space, Concat(space, list, Make("8")), Lit(","));
  EXPECT_EQ(Str(joined), ",37,8,");
  EXPECT_EQ(UsedSlots(), 1);
  EXPECT_EQ(Str(list), ",37,");
  // The source was built from list's old bytes but has its own block, so list's old block can be
  // freed before the move.
  space.AssignText(list, joined);
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_EQ(Str(list), ",37,8,");
  // Two empty operands give the shared empty text, with no slot and no block. With one empty
  // operand, as below, the result is still a new copy.
  EXPECT_EQ(Concat(space, space.EmptyText(), Lit("")), space.EmptyText());
  const Text copy = Concat(space, space.EmptyText(), list);
  EXPECT_TRUE(space.IsIntermediate(copy));
  EXPECT_EQ(Str(copy), ",37,8,");
  space.Consume(copy);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - BlockBytes(6));
}

TEST_F(StringSpaceTest, TextEqualsCases) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Length counts: "?" and "? " differ, with no padding of the shorter text. Case counts too.
  const Case cases[] = {{"?", "?", true},    {"", "", true},
                        {"?", "? ", false},  {"/?", "/", false},
                        {"ab", "aB", false}, {"", "a", false}};
  for (const Case& c : cases) {
    for (bool intermediates : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "«" << c.a << "» «" << c.b << "» " << intermediates);
      const Text a = intermediates ? Make(c.a) : Lit(c.a);
      const Text b = intermediates ? Make(c.b) : Var(c.b);
      EXPECT_EQ(TextEquals(space, a, b), c.equal);
      EXPECT_EQ(UsedSlots(), 0);
      // The first comparison consumed the operands if they were intermediates, so the swapped one
      // needs new ones.
      const Text b2 = intermediates ? Make(c.b) : Var(c.b);
      const Text a2 = intermediates ? Make(c.a) : Var(c.a);
      EXPECT_EQ(TextEquals(space, b2, a2), c.equal);
      EXPECT_EQ(UsedSlots(), 0);
      if (!intermediates) {
        EXPECT_EQ(Str(b), c.b);
      }
    }
  }
}

TEST_F(StringSpaceTest, TrimLeftCases) {
  struct Case {
    std::string text, result;
  };
  // Spaces alone are trimmed: a TAB or a NUL byte at the front stops the trimming, and trailing
  // spaces stay.
  const Case cases[] = {{"  1.5", "1.5"},  {"   ", ""}, {"\t 1", "\t 1"},
                        {"", ""},          {"8", "8"},  {" -1 ", "-1 "},
                        {"\0 a"s, "\0 a"s}};
  for (const Case& c : cases) {
    for (bool intermediate : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "«" << c.text << "» " << intermediate);
      const Text text = intermediate ? Make(c.text) : Var(c.text);
      const Text result = TrimLeft(space, text);
      EXPECT_EQ(Str(result), c.result);
      // A text of nothing but spaces becomes the shared empty text, and no other result may be
      // that text.
      EXPECT_EQ(result == space.EmptyText(), c.result.empty());
      space.Consume(result);
      EXPECT_EQ(UsedSlots(), 0);
      if (!intermediate) {
        EXPECT_EQ(Str(text), c.text);
      }
    }
  }
}

// --- Capacity
// -----------------------------------------------------------------

TEST_F(StringSpaceTest, ThreeTextsOf20000FitAndA1000ByteTextDoesNot) {
  // Small texts freed between the big ones leave holes all over the space;
  // the order of making and freeing varies.
  std::array<int, 6> order = {0, 1, 2, 3, 4, 5};
  int runs = 0;
  do {
    SCOPED_TRACE(::testing::Message() << "run " << runs);
    DataSegment fresh;
    StringSpace s(fresh);
    auto make = [&](std::size_t length, char fill) {
      const std::string bytes(length, fill);
      return s.MakeIntermediate(AsBytes(bytes));
    };
    std::array<Text, 3> fillers;
    for (int i = 0; i < 3; ++i) {
      fillers[i] = s.NewVariable();
      // The fillers take 102, 202 and 302 bytes. With three big blocks of 20,002 that makes
      // 60,612, which still fits, so the big texts can come first.
      s.AssignText(fillers[i], make(100 + 100 * i, 'f'));
    }
    std::array<Text, 3> big;
    int made = 0;
    for (int step : order) {
      if (step < 3) {
        s.ReleaseText(fillers[step]);
      } else {
        // Two stored in variables, one kept as an intermediate.
        const char fill = static_cast<char>('A' + made);
        if (step == 4) {
          big[made] = make(20000, fill);
        } else {
          big[made] = s.NewVariable();
          s.AssignText(big[made], make(20000, fill));
        }
        ++made;
      }
    }
    // The big blocks use 60,006 bytes and leave 980, while a text of 1000 needs 1002. Compaction
    // cannot help, so the error is certain in every order.
    EXPECT_RAISES([&] { make(1000, 'x'); }, error::kOutOfStringSpace);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.ToString(big[i]),
                std::string(20000, static_cast<char>('A' + i)));
    }
    EXPECT_EQ(s.heap().AvailableBytes(), kCapacity - 3 * 20002);
    // The one slot in use belongs to the big text made at step 4.
    EXPECT_EQ(s.FreeIntermediateSlots(), 19);
    ++runs;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(runs, 720);
}

TEST_F(StringSpaceTest, ConcatBeyondTheLengthLimitRaises5BeforeAllocating) {
  // The lengths add up to 32,768, one more than int16_t can hold. The length is tested before
  // space is asked for, so the error is 5 and not the one for a full space.
  const Text left = Make(std::string(16384, 'l'));
  const Text right = Make(std::string(16384, 'r'));
  EXPECT_RAISES([&] { Concat(space, left, right); },
                error::kIllegalFunctionCall);
  // Both operands keep their slots and blocks, since nothing is consumed before the result exists.
  EXPECT_EQ(UsedSlots(), 2);
  EXPECT_EQ(Str(left), std::string(16384, 'l'));
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - 2 * 16386);
}

TEST_F(StringSpaceTest, ConcatNeedsOperandsAndResultAtOnce) {
  // One byte less than above: 32,767 passes the length test. The operands' blocks take 16,386
  // bytes each and the result would take 32,770, together 65,542, more than the space has.
  const Text left = Make(std::string(16383, 'l'));
  const Text right = Make(std::string(16384, 'r'));
  EXPECT_RAISES([&] { Concat(space, left, right); }, error::kOutOfStringSpace);
  EXPECT_EQ(UsedSlots(), 2);
  EXPECT_EQ(Str(right), std::string(16384, 'r'));
  // The operands of the failed call are still held; this is what the error-reset hook does after
  // such an error.
  space.ReleaseIntermediates();
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, FileBlockTakesItsBytesOutOfTheCapacity) {
  const uint16_t block = space.heap().AllocateFileBlock(556);
  // File blocks are placed from the top of the segment downwards.
  EXPECT_EQ(block, DataSegment::kSize - 556);
  // The area took the whole free end; the string space takes back what it
  // needs when it runs short.
  EXPECT_EQ(segment.Word(kStart), 0xFFFF);
  const Text v = Var("abc");
  EXPECT_EQ(Place(v), kStart + 2);
  // The end marker now stands in the word just below the file block, the new upper limit of the
  // string space.
  EXPECT_EQ(segment.Word(static_cast<uint16_t>(block - 2)), 0xFFFF);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - 556 - 6);
  space.ReleaseText(v);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - 556);
  const Text half = Make(std::string(30000, 'h'));
  // Everything left beside the file block and the block of `half`, less this block's owner word,
  // so a text of this length fills the space exactly. It is even, so one more byte needs two more
  // bytes of space.
  const auto rest = static_cast<std::size_t>(kCapacity - 556 - 30002 - 2);
  EXPECT_RAISES([&] { Make(std::string(rest + 1, 'x')); },
                error::kOutOfStringSpace);
  const Text full = Make(std::string(rest, 'x'));
  EXPECT_EQ(space.heap().AvailableBytes(), 0);
  space.Consume(full);
  space.heap().FreeFileBlock(block);
  // The space comes back only when the string space runs short.
  EXPECT_EQ(segment.Word(static_cast<uint16_t>(block - 2)), 0xFFFF);
  EXPECT_RAISES([&] { Make(std::string(rest + 557, 'y')); },
                error::kOutOfStringSpace);
  // The freed file block adds exactly 556 bytes. The attempt with 557 fails on padding, and this
  // one uses the space up to its original end marker.
  const Text again = Make(std::string(rest + 556, 'y'));
  EXPECT_EQ(space.heap().AvailableBytes(), 0);
  EXPECT_EQ(Str(half), std::string(30000, 'h'));
  EXPECT_EQ(space.Length(again), rest + 556);
  EXPECT_EQ(segment.Word(DataSegment::kStringSpaceEnd), 0xFFFF);
}

TEST_F(StringSpaceTest, FileBlockCompactsTheStringSpaceOrRaises7) {
  const Text a = Var(std::string(20000, 'a'));
  const Text b = Var(std::string(20000, 'b'));
  const Text c = Var(std::string(20000, 'c'));
  space.ReleaseText(b);
  // The free end (980 bytes) is too small; compaction gathers 20,982.
  const uint16_t block = space.heap().AllocateFileBlock(10000);
  // A pattern over the whole block shows later whether anything wrote into it.
  std::fill_n(segment.At(block), 10000, uint8_t{0xEE});
  EXPECT_EQ(Str(a), std::string(20000, 'a'));
  EXPECT_EQ(Str(c), std::string(20000, 'c'));
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - 40004 - 10000);
  // After compaction 60,986 - 40,004 - 10,000 = 10,982 bytes are free. A block two bytes larger is
  // refused and one of just that size fits.
  EXPECT_RAISES([&] { space.heap().AllocateFileBlock(10984); },
                error::kOutOfMemory);
  const uint16_t second = space.heap().AllocateFileBlock(10982);
  EXPECT_EQ(second, block - 10982);
  EXPECT_EQ(space.heap().AvailableBytes(), 0);
  EXPECT_RAISES([&] { Make("z"); }, error::kOutOfStringSpace);
  // Freeing the upper block leaves a gap that does not border the string
  // space: the next control block goes there, the string space gains nothing.
  space.heap().FreeFileBlock(block);
  EXPECT_EQ(space.heap().AvailableBytes(), 0);
  EXPECT_EQ(space.heap().AllocateFileBlock(556), DataSegment::kSize - 556);
  space.heap().FreeFileBlock(second);
  // With the lower block gone, its 10,982 bytes and the unused 9,444 of the gap border the string
  // space and count again.
  EXPECT_EQ(space.heap().AvailableBytes(), 10982 + 10000 - 556);
  // The pattern is intact in the small block, so neither handing out the gap nor compacting
  // touched those bytes. The end of the range is formed from the last byte of the segment plus
  // one.
  EXPECT_EQ(std::count(segment.At(DataSegment::kSize - 556),
                       segment.At(DataSegment::kSize - 1) + 1, uint8_t{0xEE}),
            556);
}

// --- Procedures and the error-reset hook
// --------------------------------------

TEST_F(StringSpaceTest, ReturnTextCopiesWhileTheLocalHoldsItsBlock) {
  space.EnterProcedure();
  EXPECT_EQ(space.depth(), 1);
  const Text local = space.NewVariable();
  EXPECT_EQ(space.Length(local), 0);
  space.AssignText(local, Make("37"));
  const uint16_t local_place = Place(local);
  // The local is emptied, but its block is still in use while the copy is made; hence the
  // different place, and the need for room for both.
  const Text result = space.ReturnText(local);
  EXPECT_EQ(space.Length(local), 0);
  EXPECT_NE(Place(result), local_place);
  space.LeaveProcedure();
  EXPECT_EQ(space.depth(), 0);
  // The result belongs to the caller and survives the end of the frame.
  EXPECT_EQ(Str(result), "37");
  space.Consume(result);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, ReturnTextNeedsRoomForTwoCopies) {
  space.EnterProcedure();
  const Text local = space.NewVariable();
  // The block takes 30,494 bytes. Two of them need 60,988, two more than the space has, so this is
  // the smallest even length that cannot be returned.
  space.AssignText(local, Make(std::string(30492, 'x')));
  EXPECT_RAISES([&] { space.ReturnText(local); }, error::kOutOfStringSpace);
  // The local is emptied after the copy succeeds, so a failed return leaves its text in place.
  EXPECT_EQ(Str(local), std::string(30492, 'x'));
  space.LeaveProcedure();  // releases the procedure's locals
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

TEST_F(StringSpaceTest, ProcedureLocalsLiveInTheFrameAndEndWithIt) {
  const Text global = Var("kept");
  // Far more calls than static data has room for variables.
  for (int call = 0; call < 5000; ++call) {
    space.EnterProcedure();
    const Text local = space.NewVariable();
    const Text scratch = space.NewVariable();
    EXPECT_EQ(space.Length(local), 0);
    // Locals have their two words between static data and the string space, in an area that
    // leaving the procedure gives back. That is why 5000 calls do not run out of room.
    EXPECT_GE(local.place, DataSegment::kStaticDataEnd);
    EXPECT_LT(local.place, DataSegment::kStringSpaceStart);
    space.AssignText(local, Make("37"));
    space.AssignText(scratch, Make("left holding a block"));
    const Text value = space.ReturnText(local);
    space.LeaveProcedure();  // frees the scratch local's block
    // Assigned after leaving, so the value must not depend on the frame. The old text of `global`
    // is freed each time, which keeps the total constant.
    space.AssignText(global, value);
  }
  EXPECT_EQ(Str(global), "37");
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity - BlockBytes(2));
}

TEST_F(StringSpaceTest, ReleaseIntermediatesFreesThoseOfTheCurrentDepth) {
  const Text outer = Make("outer");
  space.EnterProcedure();
  Make("inner one");
  space.EnterProcedure();
  Make("inner two");
  space.LeaveProcedure();
  // Leaving a procedure frees its locals but not its intermediates, since one of them may be the
  // returned value.
  EXPECT_EQ(UsedSlots(), 3);
  // A slot remembers the depth at which it was filled. Those at the current depth or deeper are
  // freed, so a caller's half-built expression, here "outer", is kept.
  space.ReleaseIntermediates();  // at depth 1: frees those of 1 and 2
  EXPECT_EQ(UsedSlots(), 1);
  EXPECT_EQ(Str(outer), "outer");
  space.LeaveProcedure();
  space.ReleaseIntermediates();
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_EQ(space.heap().AvailableBytes(), kCapacity);
}

// --- A damaged string space
// ---------------------------------------------------

TEST_F(StringSpaceTest, DamagedOwnerIsFatal) {
  struct Case {
    const char* name;
    std::function<void(StringSpace&, Text)> trigger;
  };
  const Case cases[] = {
      {"freeing", [](StringSpace& s, Text v) { s.ReleaseText(v); }},
      {"compaction",
       [](StringSpace& s, Text) {
         s.heap().AvailableBytes();  // compacts
       }},
      {"allocation that must merge or compact",
       [](StringSpace& s, Text) {
         // The gap has 10,002 bytes and the free end 20,778, so a block of 30,002 fits neither. It
         // has to walk the blocks and so meets the damaged one.
         const std::string bytes(30000, 'n');
         s.MakeIntermediate(AsBytes(bytes));
       }},
  };
  for (const Case& c : cases) {
    // Breaks one side of the pair at a time: the owner word in the block, or the address in the
    // variable. Either check alone would miss a case if only one direction were compared.
    for (bool damage_owner_word : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << damage_owner_word);
      DataSegment fresh;
      StringSpace s(fresh);
      auto assign = [&](Text v, std::size_t length) {
        const std::string bytes(length, 'v');
        s.AssignText(v, s.MakeIntermediate(AsBytes(bytes)));
      };
      const Text gap = s.NewVariable();
      const Text victim = s.NewVariable();
      const Text other = s.NewVariable();
      const Text tail = s.NewVariable();
      assign(gap, 10000);
      assign(victim, 100);
      assign(other, 100);
      assign(tail, 30000);
      s.ReleaseText(gap);  // so that compaction has something to move
      // Read after the gap is freed and before the damage, so the release itself works on a sound
      // space.
      const auto bytes = fresh.Word(static_cast<uint16_t>(victim.place + 2));
      if (damage_owner_word) {
        // The false owner is a real variable, but its address leads to another block, so checking
        // that the owner exists would not be enough.
        fresh.SetWord(static_cast<uint16_t>(bytes - 2), other.place);
      } else {
        fresh.SetWord(static_cast<uint16_t>(victim.place + 2),
                      static_cast<uint16_t>(bytes + 2));
      }
      EXPECT_RAISES([&] { c.trigger(s, victim); }, error::kStringSpaceCorrupt);
    }
  }
}

}  // namespace
}  // namespace zorvelin
