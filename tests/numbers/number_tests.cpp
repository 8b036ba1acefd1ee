// The conversions as the note sequencer calls them, over the string space and
// with either engine: texts consumed and made, Singles stored once, positions
// rounded, and the same results with the coprocessor turned off (NO87).
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>

#include "numbers/mpfr_value.h"
#include "numbers/number.h"
#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

using testing::kNoError;

// Comparing bits tells -0.0f from 0.0f, which the operator == holds equal.
uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The parameter is the flag that turns the coprocessor off, so each TEST_P here runs twice: with
// true the software engine is forced, with false the hardware engine is used where the platform
// offers one.
class NumbersTest : public ::testing::TestWithParam<bool> {
 protected:
  Text Make(const std::string& bytes) {
    return space.MakeIntermediate(AsBytes(bytes));
  }
  // Slots in use are the fixed total less the free ones, so 0 means that no intermediate is still
  // held.
  int UsedSlots() {
    return StringSpace::kIntermediateSlots - space.FreeIntermediateSlots();
  }
  // A text read and stored into a Single, as the sequencer does with a note.
  float ReadSingle(const std::string& text) {
    // Two steps that can each raise: reading gives a Double or an error, then the Double is
    // rounded to a Single, which can overflow although the Double did not.
    return numbers.StoreSingle(numbers.ParseNumber(Make(text)));
  }

  // Members are built in this order and destroyed in reverse. The space is built on the segment
  // and the numbers on the space, so the order of these declarations must stay.
  DataSegment segment;
  StringSpace space{segment};
  Numbers numbers{space, GetParam()};
};

TEST_P(NumbersTest, UsesTheSoftwareEngineWhenAsked) {
  auto software = MakeSoftwareEngine();
  auto hardware = MakeHardwareEngine();
  // MakeHardwareEngine gives null where the platform has no such engine. The software engine is
  // then the right choice even when the flag is false.
  bool expect_software = GetParam() || hardware == nullptr;
  // Named first: typeid of a call runs the call, which Clang warns of.
  const auto& chosen = numbers.engine();
  const auto& software_engine = *software;
  EXPECT_EQ(typeid(chosen) == typeid(software_engine), expect_software);
}

TEST_P(NumbersTest, ParseNumberReleasesItsIntermediate) {
  EXPECT_EQ(numbers.ParseNumber(Make(" 37")), 37.0);
  EXPECT_EQ(UsedSlots(), 0);
  // Released on the error roads too.
  EXPECT_RAISES([&] { numbers.ParseNumber(Make("40000%")); },
                error::kTypeMismatch);
  // The two errors come from different places: 40000 does not fit the 16 bits that % asks for,
  // while 1e400 is past the range of a Double.
  EXPECT_RAISES([&] { numbers.ParseNumber(Make("1e400")); }, error::kOverflow);
  EXPECT_EQ(UsedSlots(), 0);
  // A variable and a literal are read, not released.
  Text literal = space.Literal("&H63");
  Text variable = space.NewVariable();
  space.AssignText(variable, Make("9.9E1"));
  // &H63 is 6 * 16 + 3 = 99, the same number as 9.9E1, so one expected value serves both texts.
  EXPECT_EQ(numbers.ParseNumber(literal), 99.0);
  EXPECT_EQ(numbers.ParseNumber(variable), 99.0);
  EXPECT_EQ(space.ToString(variable), "9.9E1");
  EXPECT_EQ(space.ToString(literal), "&H63");
}

TEST_P(NumbersTest, FormatNumberMakesAnIntermediate) {
  // Eight digits are one more than the writer keeps: 1.2345678 becomes 1.234568. The blank in
  // front stands in the place of the minus sign, and TrimLeft takes it off below.
  Text text = numbers.FormatNumber(12345678.0f);
  EXPECT_TRUE(space.IsIntermediate(text));
  EXPECT_EQ(space.ToString(text), " 1.234568E+07");
  EXPECT_EQ(space.ToString(TrimLeft(space, numbers.FormatNumber(37.0f))), "37");
  EXPECT_EQ(space.ToString(numbers.FormatNumber(-0.5f)), "-.5");
}

TEST_P(NumbersTest, StoresIntoASingle) {
  struct Case {
    const char* text;
    std::optional<float> expected;  // nothing: error 6
  };
  // Overflow begins at 2^128 - 2^103, about 3.40282357E38, halfway between FLT_MAX and 2^128.
  // 3.4028235e38 lies below it and rounds to FLT_MAX. A value too small for a Single is no error
  // but gives a zero with its sign kept.
  const Case cases[] = {
      {"3.4e38", 3.4e38f},
      {"3.5e38", std::nullopt},
      {"3.4028235e38", FLT_MAX},
      {"3.40282357e38", std::nullopt},  // past 2^128 - 2^103
      {"1e-50", 0.0f},
      {"-1e-50", -0.0f},
      {"1e-40", 1e-40f},  // a subnormal Single
      {"99.000001", 99.0f},
      {"99.5", 99.5f},
      {"1E7", 1e7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float stored = 0;
    const auto read = [&] { stored = ReadSingle(c.text); };
    if (c.expected) {
      EXPECT_RAISES(read, kNoError);
      // The bits must match, or -1e-50 could give +0 unnoticed.
      EXPECT_EQ(BitsOf(stored), BitsOf(*c.expected));
    } else {
      EXPECT_RAISES(read, error::kOverflow);
    }
  }
  // The overflow point itself, and the Double just below it.
  EXPECT_RAISES([&] { numbers.StoreSingle(0x1.ffffffp127); }, error::kOverflow);
  EXPECT_EQ(numbers.StoreSingle(0x1.fffffefffffffp127), FLT_MAX);
  EXPECT_RAISES([&] { numbers.StoreSingle(-0x1.ffffffp127); },
                error::kOverflow);
}

TEST_P(NumbersTest, StoresAProductRoundedOnce) {
  // Rounded to a Double first, this product would sit on a tie between two
  // Singles and go to the even one; with 64 bits it lies below the tie.
  const double value = 0x1.d60613952a86cp-1;
  const float factor = 0x1.16e666p+0f;
  // Guards the choice of the two values. If the plain Double product did not land on the wrong
  // neighbour, the check after it would not tell one rounding from two.
  ASSERT_EQ(static_cast<float>(value * static_cast<double>(factor)),
            0x1.0008dp+0f);
  EXPECT_EQ(numbers.StoreProduct(value, factor), 0x1.0008cep+0f);
  // The same against MPFR: exact product, 64 bits, then 24.
  reference::Mpfr exact(128), wide(64), single(24);
  // A 53-bit and a 24-bit significand give a product of at most 77 bits, so 128 bits hold it
  // without rounding. The first rounding is then the one to 64 bits.
  mpfr_set_d(exact.get(), value, MPFR_RNDN);
  mpfr_mul_d(exact.get(), exact.get(), static_cast<double>(factor), MPFR_RNDN);
  mpfr_set(wide.get(), exact.get(), MPFR_RNDN);
  mpfr_set(single.get(), wide.get(), MPFR_RNDN);
  EXPECT_EQ(numbers.StoreProduct(value, factor),
            mpfr_get_flt(single.get(), MPFR_RNDN));

  EXPECT_EQ(numbers.StoreProduct(8.0, 1.0f), 8.0f);
  EXPECT_RAISES([&] { numbers.StoreProduct(2e38, 2.0f); }, error::kOverflow);
  // This product, about 6E346, is beyond a Double as well as a Single. It must still end in the
  // overflow error and not in a stored infinity.
  EXPECT_RAISES([&] { numbers.StoreProduct(DBL_MAX, FLT_MAX); },
                error::kOverflow);
  // 1E-330 is below even the smallest subnormal Double, and the result is 0 without an error.
  EXPECT_EQ(numbers.StoreProduct(1e-300, 1e-30f), 0.0f);
}

TEST_P(NumbersTest, RoundsToInteger) {
  struct Case {
    float value;
    std::optional<int16_t> expected;
  };
  // Ties go to the even integer, and the range is tested on the rounded result. So 32767.5 becomes
  // 32768 and raises, while -32768.5 becomes -32768 and fits. 0.49999997 catches rounding done by
  // adding 0.5 in Single arithmetic, which would give 1.
  const Case cases[] = {
      {32767.4f, 32767},  // as a Single, 32767.400390625
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, -2},
      {32767.0f, 32767},
      {32767.5f, std::nullopt},
      {32768.0f, std::nullopt},
      {-32768.5f, -32768},
      {-32768.6f, std::nullopt},
      {-32769.0f, std::nullopt},
      {0.49999997f, 0},
      {FLT_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int16_t got = 0;
    const auto round = [&] { got = numbers.RoundToInteger(c.value); };
    if (c.expected) {
      EXPECT_RAISES(round, kNoError);
      EXPECT_EQ(got, *c.expected);
    } else {
      EXPECT_RAISES(round, error::kOverflow);
    }
  }
  // From an intermediate: 32767.4 read as a Double.
  EXPECT_EQ(numbers.RoundToInteger(numbers.engine().FromDouble(
                numbers.ParseNumber(Make("32767.4")))),
            32767);
}

TEST_P(NumbersTest, PositionsAndComparisons) {
  // The counter is an int because an int16_t could not pass INT16_MAX to end the loop. A Single
  // has 24 significant bits, so each 16-bit integer goes there and back unchanged.
  for (int i = INT16_MIN; i <= INT16_MAX; ++i) {
    float f = numbers.IntegerToSingle(static_cast<int16_t>(i));
    ASSERT_EQ(f, static_cast<float>(i));
    ASSERT_EQ(numbers.RoundToInteger(f), i);
  }
  // pos + 1 and b - a - 1 as the walk forms them.
  EXPECT_EQ(numbers.RoundToInteger(numbers.Add(41.0f, 1.0f)), 42);
  // 9 - 4 - 1 = 4. The first difference goes straight into the second subtraction in the engine's
  // own form, without being stored as a Single between.
  EXPECT_EQ(
      numbers.RoundToInteger(numbers.Subtract(
          numbers.Subtract(numbers.engine().FromSingle(9.0f), 4.0f), 1.0f)),
      4);
  EXPECT_RAISES([&] { numbers.RoundToInteger(numbers.Add(32767.0f, 1.0f)); },
                error::kOverflow);
  // Singles near 99 are 2^-17 apart, about 0.0000076, so 99.000001 is stored as exactly 99 and the
  // two compare equal.
  EXPECT_TRUE(
      numbers.Equal(ReadSingle("99.000001"), numbers.IntegerToSingle(99)));
  EXPECT_TRUE(numbers.Equal(ReadSingle("&H63"), numbers.IntegerToSingle(99)));
  EXPECT_FALSE(numbers.Equal(ReadSingle("99.5"), numbers.IntegerToSingle(99)));
  EXPECT_TRUE(numbers.Equal(0.0f, -0.0f));
  // The smallest subnormal Single must not be taken for zero.
  EXPECT_FALSE(numbers.Equal(0x1p-149f, 0.0f));
}

// The names show in the test output which flag was set. Where there is no hardware engine, both
// runs use the software one.
INSTANTIATE_TEST_SUITE_P(Engines, NumbersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NO87" : "coprocessor";
                         });

// With NO87 the program must behave exactly as with the coprocessor.
TEST(NumbersWithoutCoprocessor, GiveTheSameResults) {
  DataSegment segment;
  StringSpace space{segment};
  Numbers coprocessor(space, false);
  Numbers software(space, true);
  // A fixed seed, so a text that fails comes back when the same build is run again.
  std::mt19937_64 rng(0x5EED0303);
  // Puts what one text leads to in a single string: both formatted Singles, the Double's bits and
  // the rounded integer. If only the rounding to an integer raises, the earlier parts stay in
  // front of the error code and are compared too.
  auto outcome = [&](Numbers& numbers, const std::string& text) {
    std::string result;
    try {
      double d = numbers.ParseNumber(space.MakeIntermediate(AsBytes(text)));
      float scaled = numbers.StoreProduct(d, 1.5f);
      float note = numbers.StoreSingle(d);
      result = space.ToString(numbers.FormatNumber(note)) + "|" +
               space.ToString(numbers.FormatNumber(scaled)) + "|" +
               std::to_string(std::bit_cast<uint64_t>(d));
      // Released here and in the catch, so each text starts with its slots free and 20,000 of them
      // can share one string space.
      space.ReleaseIntermediates();
      result += "|" + std::to_string(numbers.RoundToInteger(note));
    } catch (const RaisedError& e) {
      space.ReleaseIntermediates();
      result += "error " + std::to_string(e.code());
    }
    return result;
  };
  int raised = 0;
  for (int i = 0; i < 20'000; ++i) {
    char text[64];
    switch (rng() % 3) {
      case 0:
        // 53 random bits times 2^-53 give a Double from 0 up to but not including 1. Precisions of
        // 0 to 19 and exponents of -50 to 49 then reach past both ends of the Single range.
        std::snprintf(text, sizeof text, "%.*gE%d",
                      static_cast<int>(rng() % 20),
                      static_cast<double>(rng() >> 11) * 0x1p-53,
                      static_cast<int>(rng() % 100) - 50);
        break;
      case 1:
        // Whole parts of -35000 to 34999 go a little past both ends of a 16-bit integer. The text
        // has a point, so the % that a quarter of them get is refused as a type mismatch.
        std::snprintf(text, sizeof text, "%d.%u%s",
                      static_cast<int>(rng() % 70000) - 35000,
                      static_cast<unsigned>(rng() % 1000),
                      rng() % 4 == 0 ? "%" : "");
        break;
      default:
        // The shift of 0 to 63 bits varies how many hexadecimal digits are written, from one to
        // eight.
        std::snprintf(text, sizeof text, "&H%X",
                      static_cast<unsigned>(rng() >> (rng() % 64)));
        break;
    }
    std::string a = outcome(coprocessor, text);
    std::string b = outcome(software, text);
    raised += a.find("error") != std::string::npos;
    ASSERT_EQ(a, b) << text;
  }
  // Makes sure that the error road was compared at least once.
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace zorvelin
