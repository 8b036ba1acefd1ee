// Number texts: the reader's grammar and value rules, its power table and its
// results against an MPFR model of the same value algorithm; the writer's
// layouts and its digits against an exact decimal expansion.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numbers/mpfr_value.h"
#include "numbers/number.h"
#include "runtime/error.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

// A value of the error field that means nothing was raised, so that bits of 0 can stand for a true
// reading of +0.
constexpr uint16_t kNone = testing::kNoError;

// A reading's outcome: the error raised, or the Double's bits.
struct Reading {
  uint16_t error = kNone;
  uint64_t bits = 0;
  // Equality goes by the bits, not by the value of the Double, so +0 and -0 count as different
  // readings.
  friend bool operator==(const Reading&, const Reading&) = default;
};

Reading Value(double d) { return Reading{kNone, std::bit_cast<uint64_t>(d)}; }
// The bits stay 0 so that two readings with the same error code compare equal.
Reading Error(uint16_t code) { return Reading{code, 0}; }

// 17 significant digits are enough to tell any two Doubles apart, and the bits beside them show
// exactly where they differ.
std::string Show(const Reading& r) {
  if (r.error != kNone) {
    return testing::ErrorName(r.error);
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g (%016llx)",
                std::bit_cast<double>(r.bits),
                static_cast<unsigned long long>(r.bits));
  return buffer;
}

// Reads bytes with the engine given, without a string space. The value counts only when nothing
// was raised; otherwise the code alone makes the Reading.
Reading Read(const std::string& text, ExtendedEngine& engine) {
  double value = 0;
  const uint16_t raised = testing::CodeRaisedBy(
      [&] { value = ParseNumberBytes(AsBytes(text), engine); });
  return raised == kNone ? Value(value) : Error(raised);
}

// Both engines where the platform has both.
std::vector<std::unique_ptr<ExtendedEngine>> Engines() {
  std::vector<std::unique_ptr<ExtendedEngine>> engines;
  engines.push_back(MakeSoftwareEngine());
  // The hardware engine is null on a platform without one and must not get into the list, since
  // callers use each entry unchecked.
  if (auto hardware = MakeHardwareEngine()) {
    engines.push_back(std::move(hardware));
  }
  return engines;
}

std::string Repeat(char c, int count) {
  return std::string(static_cast<std::size_t>(count), c);
}

// An empty name lets the text itself label a failure. Names serve for texts that are long, hard to
// print or need a reason.
struct ParseCase {
  std::string name;
  std::string text;
  Reading expected;
};

void CheckReadings(const std::vector<ParseCase>& cases) {
  for (auto& engine : Engines()) {
    for (const ParseCase& c : cases) {
      SCOPED_TRACE(c.name.empty() ? c.text : c.name);
      Reading got = Read(c.text, *engine);
      EXPECT_EQ(got, c.expected)
          << Show(got) << " expected " << Show(c.expected);
    }
  }
}

TEST(ParseNumber, DecimalForm) {
  // Blanks, TAB, CR and LF are passed over inside a number too: "1 E - 2" is 1 x 10^-2. The first
  // character that does not fit ends the reading without an error, and no digits at all give 0.
  // Only a mantissa of zeros loses its minus sign. The texts with a NUL are split because "\02"
  // would be one octal escape, and they give a length because the NUL would otherwise end them.
  CheckReadings({
      {"empty", "", Value(0)},
      {"", "abc", Value(0)},
      {"", ".", Value(0)},
      {"", "-", Value(0)},
      {"", "  37", Value(37)},
      {"leading TAB and LF", "\t\n37", Value(37)},
      {"leading CR, ignored inside", "\r37", Value(37)},
      {"", "3 7", Value(37)},
      {"CR, LF and TAB between digits", "3\r\n\t7", Value(37)},
      {"", "- 8", Value(-8)},
      {"", "37abc", Value(37)},
      {"", "+8", Value(8)},
      {"two signs", "+-8", Value(0)},
      {"", ".5", Value(0.5)},
      {"", "5.", Value(5)},
      {"", "1.2.3", Value(1.2)},
      {"a comma ends it", "1,5", Value(1)},
      {"", "1e2", Value(100)},
      {"", "1D2", Value(100)},
      {"", "1d+2", Value(100)},
      {"blanks around the exponent", "1 E - 2", Value(0.01)},
      {"", "1E", Value(1)},
      {"", "1E+", Value(1)},
      {"", "2.5E-1", Value(0.25)},
      {"a point after the exponent ends it", "1E5.3", Value(100000)},
      {"", "99.0", Value(99)},
      {"", "099", Value(99)},
      {"", "9.9E1", Value(99)},
      {"", "0.0099e4", Value(99)},
      {"", "-0", Value(0.0)},
      {"zeros with any exponent give +0", "-000.000E+400", Value(0.0)},
      {"exponent without mantissa", "E5", Value(0)},
      {"", "1e400", Error(error::kOverflow)},
      {"", "1e-400", Value(0)},
      {"a vanished value keeps its sign", "-1e-400", Value(-0.0)},
      {"saturated exponent", "1E99999999", Error(error::kOverflow)},
      {"saturated negative exponent", "1E-99999999", Value(0)},
      {"largest Double", "1.7976931348623157e308", Value(DBL_MAX)},
      {"past the Double overflow point", "1.797693134862316e308",
       Error(error::kOverflow)},
      {"smallest normal Double", "2.2250738585072014e-308", Value(DBL_MIN)},
      {"smallest subnormal", "4.9406564584124654e-324", Value(0x1p-1074)},
      {"just above half of it", "2.4703282292062328e-324", Value(0x1p-1074)},
      {"just below half of it", "2.4703282292062327e-324", Value(0)},
      // The 19th and 20th digits count as zeros, before rounding to a
      // Double.
      {"twenty digits", "12345678901234567891", Value(12345678901234567800.0)},
      // 2^63 + 1024 + 1 rounds up to 2^63 + 2048; dropped, it lies below the
      // tie and goes down.
      {"dropped digits do not round", "9223372036854776833", Value(0x1p63)},
      {"a NUL ends reading",
       std::string("1\0"
                   "2",
                   3),
       Value(1)},
      {"a NUL first",
       std::string("\0"
                   "5",
                   2),
       Value(0)},
  });
}

TEST(ParseNumber, Suffixes) {
  // % asks for a 16-bit and & for a 32-bit whole number. The spelling is tested as well as the
  // value: 1.% and 1E2% raise though both are whole. # and ! accept any form. Leading zeros do not
  // count as digits, and in 12x% the x ends the reading before the suffix is seen.
  CheckReadings({
      {"", "12%", Value(12)},
      {"", "12 %", Value(12)},
      {"", "-32768%", Value(-32768)},
      {"", "32767%", Value(32767)},
      {"", "32768%", Error(error::kTypeMismatch)},
      {"", "-32769%", Error(error::kTypeMismatch)},
      {"", "40000%", Error(error::kTypeMismatch)},
      {"", "1.5%", Error(error::kTypeMismatch)},
      {"a point alone", "1.%", Error(error::kTypeMismatch)},
      {"an exponent letter", "1E2%", Error(error::kTypeMismatch)},
      {"no digit", "%", Error(error::kTypeMismatch)},
      {"a sign alone", "-%", Error(error::kTypeMismatch)},
      {"", "0%", Value(0)},
      {"leading zeros beyond 18 digits", Repeat('0', 30) + "12%", Value(12)},
      {"too many digits", Repeat('9', 23) + "%", Error(error::kTypeMismatch)},
      {"", "1.5#", Value(1.5)},
      {"", "12!", Value(12)},
      {"", "1e400#", Error(error::kOverflow)},
      {"", "2147483647&", Value(2147483647)},
      {"", "-2147483648&", Value(-2147483648.0)},
      {"", "2147483648&", Error(error::kTypeMismatch)},
      {"", ".5&", Error(error::kTypeMismatch)},
      {"after the suffix nothing counts", "12%3", Value(12)},
      {"a non-fitting character first", "12x%", Value(12)},
  });
}

TEST(ParseNumber, RadixForm) {
  // &H is base 16; &O or a bare & is base 8, so &17 is 8 + 7 = 15. Without a suffix, a value of up
  // to 16 bits is taken as a signed 16-bit integer and a longer one as signed 32-bit: &HFFFF is
  // -1, &H10000 is 65536. The suffix & turns the 16-bit reading off, so &HFFFF& is 65535. Unlike
  // in the decimal form, a blank before the digits ends the reading with 0.
  CheckReadings({
      {"", "&H63", Value(99)},
      {"", "&h1f", Value(31)},
      {"", "&17", Value(15)},
      {"", "&O17", Value(15)},
      {"", "&o17", Value(15)},
      {"a digit beyond the base ends it", "&18", Value(1)},
      {"", "&H 1", Value(0)},
      {"", "& H1", Value(0)},
      {"", "&", Value(0)},
      {"", "&HG", Value(0)},
      {"", "  &H10", Value(16)},
      {"", "&H+10", Value(16)},
      {"", "&H7FFF", Value(32767)},
      {"", "&H8000", Value(-32768)},
      {"", "&HFFFF", Value(-1)},
      {"", "&H10000", Value(65536)},
      {"", "&HFFFFFFFF", Value(-1)},
      {"", "&H-1", Value(-1)},
      {"", "&-1", Value(-1)},
      {"", "&H-8000", Value(-32768)},
      {"reading stops at a 33rd bit", "&H123456789", Value(0x12345678)},
      {"", "&H1F%", Value(31)},
      {"", "&HFFFF%", Value(-1)},
      {"the 16-bit reading decides", "&HFFFFFFFF%", Value(-1)},
      {"", "&H10000%", Error(error::kTypeMismatch)},
      {"", "&H%", Error(error::kTypeMismatch)},
      {"an ampersand suffix alone", "&&", Error(error::kTypeMismatch)},
      {"", "&HFFFF&", Value(65535)},
      {"", "&HFFFFFFFF&", Error(error::kTypeMismatch)},
      {"", "&H80000000&", Error(error::kTypeMismatch)},
      {"", "&H-80000000&", Value(-2147483648.0)},
      {"", "&H7#", Value(7)},
      {"a blank before the suffix", "&H1 %", Value(1)},
      {"a NUL ends reading",
       std::string("&H1\0"
                   "2",
                   5),
       Value(1)},
  });
}

TEST(ParseNumber, ReadsAtMost255Characters) {
  // Each text reads as the shorter one beside it.
  struct Case {
    const char* name;
    std::string text;
    std::string same_as;
  };
  // With 254 zeros after the point, the 5 is the 256th character and is lost; with 253 it is the
  // 255th and counts as 5E-254. Blanks in front and the prefix &H are not counted, but signs, the
  // point and blanks inside are. A suffix is still taken as the 256th character if it follows
  // directly.
  const Case cases[] = {
      {"255 zeros after the point", "." + Repeat('0', 254) + "5", "0"},
      {"the digit is the 255th", "." + Repeat('0', 253) + "5", "5E-254"},
      {"leading blanks do not count", "   ." + Repeat('0', 253) + "5",
       "5E-254"},
      {"ignored blanks count", "1" + Repeat(' ', 254) + "5", "1"},
      {"a sign counts", "-." + Repeat('0', 253) + "5", "0"},
      {"digits beyond", "1" + Repeat('0', 255) + "%", "1E254"},
      {"a suffix right after is taken", "1" + Repeat('0', 254) + "%", "1E254%"},
      {"a suffix after a blank is not", "1" + Repeat('0', 254) + " %", "1E254"},
      {"radix digits", "&H" + Repeat('0', 254) + "1", "1"},
      {"radix digit beyond", "&H" + Repeat('0', 255) + "1", "0"},
      {"radix suffix right after", "&H" + Repeat('0', 254) + "1%", "1"},
      {"radix sign counts", "&H-" + Repeat('0', 253) + "1", "-1"},
      {"radix sign and one digit too many", "&H-" + Repeat('0', 254) + "1",
       "0"},
  };
  for (auto& engine : Engines()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Reading got = Read(c.text, *engine);
      // The shorter text is read by the same engine, so a pair may also agree by raising the same
      // error, as 1E254% does.
      Reading expected = Read(c.same_as, *engine);
      EXPECT_EQ(got, expected) << Show(got) << " expected " << Show(expected);
    }
  }
}

// ---------------------------------------------------------------------------
// The power table and the value algorithm, modelled in MPFR.

using reference::Load;
using reference::Mpfr;
using reference::RoundLike;

// 10^k rounded to the nearest 64-bit significand.
void PowerOfTenMpfr(mpfr_ptr out, int k) {
  // Sets the precision itself, so the caller may pass a number of any precision; the old value is
  // lost.
  mpfr_set_prec(out, 64);
  Mpfr exact(4000);
  // 10^320 needs fewer than 1100 bits, so 4000 hold each power of the table exactly. Rounding then
  // happens once, in the copy or in the division below. Dividing by a power already rounded to 64
  // bits could miss the nearest value.
  mpfr_ui_pow_ui(exact.get(), 10, static_cast<unsigned long>(k < 0 ? -k : k),
                 MPFR_RNDN);
  if (k > 0) {
    mpfr_set(out, exact.get(), MPFR_RNDN);
  } else {
    mpfr_ui_div(out, 1, exact.get(), MPFR_RNDN);
  }
}

// Three groups let an exponent be put together from at most three factors: 314 = 2 + 56 + 256.
// They hold 7 + 7 + 5 = 19 powers, and their negatives make 38.
std::vector<int> TablePowers() {
  std::vector<int> powers;
  for (int k = 1; k <= 7; ++k) {
    powers.push_back(k);
  }
  for (int k = 8; k <= 56; k += 8) {
    powers.push_back(k);
  }
  for (int k = 64; k <= 320; k += 64) {
    powers.push_back(k);
  }
  // The size is taken before the loop, because the loop adds to the same vector and would not end
  // if it asked again.
  std::size_t positive = powers.size();
  for (std::size_t i = 0; i < positive; ++i) {
    powers.push_back(-powers[i]);
  }
  return powers;
}

TEST(PowerOfTen, EveryEntryIsTheNearest64BitValue) {
  std::vector<int> powers = TablePowers();
  ASSERT_EQ(powers.size(), 38u);
  Mpfr expected(64), got(64);
  for (int k : powers) {
    SCOPED_TRACE(k);
    Extended entry = PowerOfTen(k);
    // A normalised significand has its top bit set; without it, some of the 64 bits of precision
    // would be lost.
    EXPECT_TRUE(entry.significand >> 63) << "not normalised";
    EXPECT_EQ(entry.sign_exponent & 0x8000, 0);
    PowerOfTenMpfr(expected.get(), k);
    Load(got.get(), entry);
    EXPECT_TRUE(mpfr_equal_p(got.get(), expected.get()));
  }
}

// The model: M and s found from the written digits, then the products in the
// stated order, each rounded to 64 bits, the overflow test and the rounding
// to a Double with gradual underflow.
struct WrittenNumber {
  bool negative = false;
  std::string digits;    // mantissa digits without the point
  int point = 0;         // digits before the point
  int32_t exponent = 0;  // the exponent as written, before saturation
};

// Example: 0.0099e4 has the digits 00099, the point after one of them and the exponent 4. The
// first nonzero digit is at 3, so M is 99 followed by 16 zeros and s = 4 + (1 - 3) - 18 = -16. M x
// 10^-16 is 99.
Reading Model(const WrittenNumber& w) {
  std::size_t first = w.digits.find_first_not_of('0');
  // With no digit but zeros the result is +0, whatever the sign and the exponent say. This has to
  // come first, as there is no first digit to count from.
  if (first == std::string::npos) {
    return Value(0.0);
  }
  // Keeps 18 digits from the first nonzero one and fills up with zeros. M then lies from 10^17 to
  // 10^18 - 1, below 2^60, so it goes into 64 bits exactly. Later digits are dropped, not rounded.
  std::string m_digits = w.digits.substr(first, 18);
  m_digits.resize(18, '0');
  int32_t exponent = std::clamp(w.exponent, -32767, 32767);
  int64_t s = int64_t{exponent} + (w.point - static_cast<int>(first)) - 18;
  // Past these bounds the result is settled already. At 314 the value is at least 10^331 and
  // overflows; at -346 it is below 10^-328 and rounds to zero. The bounds also keep the powers
  // within the table, whose largest is 320.
  s = std::clamp<int64_t>(s, -346, 314);
  int magnitude = static_cast<int>(s < 0 ? -s : s);
  int sign = s < 0 ? -1 : 1;
  Mpfr value(64), factor(64);
  mpfr_set_str(value.get(), m_digits.c_str(), 10, MPFR_RNDN);  // exact
  // Splits the magnitude into the table's groups, the smallest power first: 346 gives 2, 24 and
  // 320. Each product is rounded, so another order could end in a different last bit.
  for (int power :
       {magnitude % 8, magnitude / 8 % 8 * 8, magnitude / 64 * 64}) {
    if (power != 0) {
      PowerOfTenMpfr(factor.get(), sign * power);
      mpfr_mul(value.get(), value.get(), factor.get(), MPFR_RNDN);
    }
  }
  Mpfr point(64);
  // The point halfway between DBL_MAX and 2^1024. It needs 54 significant bits, which 64 hold
  // exactly.
  mpfr_set_ui_2exp(point.get(), (uint64_t{1} << 54) - 1, 1024 - 54,
                   MPFR_RNDN);  // 2^1024 - 2^970
  // Equality counts as overflow, since a tie here would go to the even neighbour, 2^1024.
  if (mpfr_cmp(value.get(), point.get()) >= 0) {
    return Error(error::kOverflow);
  }
  // Below the overflow point the rounding cannot overflow.
  Mpfr rounded(53);
  // Precision and exponent range are applied in one rounding. Rounding to 53 bits first and to a
  // subnormal afterwards could round twice.
  RoundLike(rounded.get(), value.get(), 53, -1022, 1023);
  double d = mpfr_get_d(rounded.get(), MPFR_RNDN);
  // The sign is put on last, so a negative number that vanished gives -0, as the reader must.
  return Value(w.negative ? -d : d);
}

// Writes the number in one of many spellings that must read alike: stray blanks, an optional plus,
// four exponent letters and an optional suffix. The model works from the fields and does not see
// these choices.
std::string Render(const WrittenNumber& w, std::mt19937_64& rng) {
  std::string text;
  // Before about one digit in sixteen, and as often after the exponent letter, puts a character
  // that the reader has to pass over.
  auto blank = [&] {
    if (rng() % 16 == 0) {
      text += " \t\n\r"[rng() % 4];
    }
  };
  if (w.negative) {
    text += '-';
  } else if (rng() % 4 == 0) {
    text += '+';
  }
  // Runs one step past the last digit, so that a point standing after all the digits is written
  // too.
  for (int i = 0; i <= static_cast<int>(w.digits.size()); ++i) {
    if (i == w.point) {
      text += '.';
    }
    if (i < static_cast<int>(w.digits.size())) {
      blank();
      text += w.digits[static_cast<std::size_t>(i)];
    }
  }
  // The exponent may be left out only when it is 0, and then it is in half the cases.
  if (w.exponent != 0 || rng() % 2 == 0) {
    text += "EeDd"[rng() % 4];
    blank();
    if (w.exponent < 0) {
      text += '-';
    } else if (rng() % 2 == 0) {
      text += '+';
    }
    text += std::to_string(w.exponent < 0 ? -w.exponent : w.exponent);
  }
  if (rng() % 8 == 0) {
    // Only # and ! are used, for they leave the value as it is. The text has a point, so % or &
    // would raise a type mismatch.
    text += "#!"[rng() % 2];
  }
  return text;
}

WrittenNumber RandomNumber(std::mt19937_64& rng) {
  WrittenNumber w;
  w.negative = rng() % 2 == 0;
  // A quarter of the numbers may start with up to 29 zeros, which must not use up the 18 digits
  // that count.
  int zeros = rng() % 4 == 0 ? static_cast<int>(rng() % 30) : 0;
  // Up to 26 digits, so that many numbers go past the 18 that are kept.
  int count = 1 + static_cast<int>(rng() % 26);
  w.digits = std::string(static_cast<std::size_t>(zeros), '0');
  for (int i = 0; i < count; ++i) {
    w.digits += static_cast<char>('0' + rng() % 10);
  }
  if (rng() % 8 == 0) {  // few significant digits, as songs write them
    // Cuts off at most count - 1 digits, so at least one of those drawn stays.
    w.digits.resize(w.digits.size() - rng() % count, '0');
  }
  w.point = static_cast<int>(rng() % (w.digits.size() + 1));
  // The written magnitude 10^target spans both ends of the Double range.
  int target = static_cast<int>(rng() % 700) - 360;
  if (rng() % 4 == 0) {  // dense around overflow and the subnormals
    // Draws targets of 300 to 311 near overflow and of -330 to -306 around the subnormals.
    target = rng() % 2 ? 300 + static_cast<int>(rng() % 12)
                       : -330 + static_cast<int>(rng() % 25);
  }
  // If all digits are zeros, the search finds nothing and the cast makes that negative; k is then
  // 0.
  int first = static_cast<int>(w.digits.find_first_not_of('0'));
  int k = first < 0 ? 0 : w.point - first;
  // The digits alone are worth 0.d x 10^k, counted from the first nonzero one: 0.0123 is 0.123 x
  // 10^-1, so k is -1. Taking k off makes the whole number 0.d x 10^target, wherever the point and
  // the zeros fell.
  w.exponent = target - k;
  return w;
}

TEST(ParseNumber, AgreesWithTheMpfrModel) {
  std::mt19937_64 rng(0x5EED0101);
  auto engines = Engines();
  int overflow = 0, subnormal = 0, zero = 0, normal = 0, mismatches = 0;
  constexpr int kCount = 100'000;
  for (int i = 0; i < kCount; ++i) {
    WrittenNumber w = RandomNumber(rng);
    std::string text = Render(w, rng);
    Reading expected = Model(w);
    if (expected.error != kNone) {
      ++overflow;
    } else {
      // The sign is dropped so that negative values are sorted by size like the others.
      double d = std::fabs(std::bit_cast<double>(expected.bits));
      (d == 0 ? zero : d < DBL_MIN ? subnormal : normal) += 1;
    }
    for (auto& engine : engines) {
      Reading got = Read(text, *engine);
      // The count goes up for each mismatch but only the first ten are printed, so one fault does
      // not flood the output.
      if (!(got == expected) && ++mismatches <= 10) {
        ADD_FAILURE() << "\"" << text << "\": " << Show(got) << " expected "
                      << Show(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // These floors guard the test itself. If the random texts stopped reaching overflow, subnormals,
  // zero or normal values, agreement would prove little.
  EXPECT_GT(overflow, kCount / 50);
  EXPECT_GT(subnormal, kCount / 50);
  EXPECT_GT(zero, kCount / 100);
  EXPECT_GT(normal, kCount / 2);
  std::printf("overflow %d, subnormal %d, zero %d, normal %d\n", overflow,
              subnormal, zero, normal);
}

// ---------------------------------------------------------------------------
// The number writer.

TEST(FormatNumber, Layouts) {
  struct Case {
    float value;
    const char* expected;
  };
  // At most seven significant digits are written, without a zero before the point. The plain form
  // is kept while it needs no more than seven places: 0.0123456 fits, while 0.01234567 would need
  // eight and takes an exponent. An eighth digit of 5 rounds up, as in 1.0078125 to 1.007813.
  // Minus zero is written as zero.
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {8.0f, " 8"},
      {-8.0f, "-8"},
      {37.0f, " 37"},
      {0.5f, " .5"},
      {0.05f, " .05"},
      {2.5f, " 2.5"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {123.456f, " 123.456"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {16777215.0f, " 1.677722E+07"},
      {1e-07f, " .0000001"},
      {1e-08f, " 1E-08"},
      {0.0123456f, " .0123456"},
      {0.01234567f, " 1.234567E-02"},
      {1.0078125f, " 1.007813"},
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {0x1p-149f, " 1.401298E-45"},
      {FLT_MIN, " 1.175494E-38"},
      {99.0f, " 99"},
      {-5.0f, "-5"},
      {1200000.0f, " 1200000"},
      {-0.0000001f, "-.0000001"},
      // 9.99999951e-17: seven nines and a five carry into a single digit 1.
      {std::nextafter(1e-16f, 0.0f), " 1E-16"},
      {std::nextafter(1e-15f, 0.0f), " 9.999999E-16"},
      {10000010.0f, " 1.000001E+07"},
      {100.0f, " 100"},
      {1e6f, " 1000000"},
      {12.5f, " 12.5"},
      {1.5e-5f, " .000015"},
      {3e-7f, " .0000003"},
      {1e20f, " 1E+20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatNumberBytes(c.value).view(), c.expected);
  }
}

// The writer's algorithm on the exact decimal expansion as a digit string:
// 16 digits rounded half to even, 7 by the eighth digit, then the layouts.
std::string ModelFormat(float value) {
  if (value == 0.0f) {
    return " 0";
  }
  // 24 bits are a Single's full precision, so the value enters MPFR unchanged.
  Mpfr exact(24);
  mpfr_set_flt(exact.get(), value, MPFR_RNDN);
  // The sign is taken off so that the digit string holds digits only; the last line puts it back.
  mpfr_abs(exact.get(), exact.get(), MPFR_RNDN);
  mpfr_exp_t e10 = 0;
  // 200 digits hold any Single's expansion exactly.
  char* raw = mpfr_get_str(nullptr, &e10, 10, 200, exact.get(), MPFR_RNDN);
  std::string all = raw;
  // The string belongs to MPFR's own allocator and must go back through this call, once it has
  // been copied.
  mpfr_free_str(raw);
  long e = e10;  // value = 0.all x 10^e
  std::string d = all.substr(0, 16);
  std::string rest = all.substr(16);
  // The search starts after the first digit of the rest, which decides by itself. A nonzero digit
  // further on means that the rest is more than half.
  bool above = rest.find_first_not_of('0', 1) != std::string::npos;
  // On an exact half, it goes up only if the sixteenth digit is odd, which makes the result even.
  bool up = rest[0] > '5' || (rest[0] == '5' && (above || (d[15] - '0') % 2));
  // Adds one in the last place and keeps the length. When it is all nines, 999 becomes 100 and
  // true is returned, which tells the caller to raise the exponent by one.
  auto increment = [](std::string& digits) {
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
      digits[static_cast<std::size_t>(i--)] = '0';
    }
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      return true;
    }
    ++digits[static_cast<std::size_t>(i)];
    return false;
  };
  if (up && increment(d)) {
    ++e;
  }
  // Trailing zeros are dropped but one digit stays, so the layouts below can count on a first
  // digit.
  auto strip = [](std::string& digits) {
    while (digits.size() > 1 && digits.back() == '0') {
      digits.pop_back();
    }
  };
  strip(d);
  // The second rounding works on the sixteen digits already rounded and looks at the eighth digit
  // alone, with 5 going up. 10078125 becomes 1007813.
  if (d.size() > 7) {
    bool round_up = d[7] >= '5';
    d.resize(7);
    if (round_up && increment(d)) {
      ++e;
    }
    // A carry can leave new zeros at the end: 99999995 becomes 1000000 and then 1, which prints as
    // a single digit.
    strip(d);
  }
  long n = static_cast<long>(d.size());
  // Now the value is the digits as a whole number times 10^x, and x + n digits stand before the
  // point. For 123.456, n is 6, e is 3 and x is -3.
  long x = e - n;
  std::string body;
  // Exponent form is chosen for more than seven places after the point or seven digits before it.
  // 1E+07 has x = 7 and n = 1, which makes eight digits; 1E-08 has x = -8.
  if (std::labs(x) > 7 || x + n > 7) {
    body = d.substr(0, 1);
    if (n > 1) {
      body += "." + d.substr(1);
    }
    // The power of the first digit: 12345678 is kept as 1234568 with x = 1, so p = 1 + 7 - 1 = 7.
    long p = x + n - 1;
    char exponent[24];
    std::snprintf(exponent, sizeof exponent, "E%c%02ld", p < 0 ? '-' : '+',
                  std::labs(p));
    body += exponent;
  } else if (x + n >= 1) {
    // A whole number gets its dropped zeros back: 1200000 is 12 with x = 5.
    if (x >= 0) {
      body = d + std::string(static_cast<std::size_t>(x), '0');
    } else {
      // The point goes after the first x + n digits, here three for 123.456.
      body = d.substr(0, static_cast<std::size_t>(x + n)) + "." +
             d.substr(static_cast<std::size_t>(x + n));
    }
  } else {
    // Zeros fill the gap between the point and the first digit. 0.05 has the digit 5 with x = -2
    // and n = 1, so one zero is written.
    body = "." + std::string(static_cast<std::size_t>(-(x + n)), '0') + d;
  }
  return (value < 0 ? "-" : " ") + body;
}

TEST(FormatNumber, AgreesWithTheExactExpansion) {
  std::mt19937_64 rng(0x5EED0202);
  std::vector<float> values = {0.0f,       -0.0f,     0x1p-149f,
                               -0x1p-149f, 0x1p-126f, FLT_MIN,
                               FLT_MAX,    -FLT_MAX,  0x1.fffffcp-127f};
  // Singles on either side of the points where the eighth digit turns to 5
  // and where seven nines carry.
  for (int i = 0; i < 20'000; ++i) {
    // Seven digits and a half put a 5 exactly in the eighth place. Every fourth value is
    // 9999999.5, where rounding up carries through all seven nines.
    double digits = i % 4 == 0 ? 9999999.5 : 1000000 + rng() % 9000000 + 0.5;
    double scaled = digits * std::pow(10.0, static_cast<int>(rng() % 84) - 52);
    float nearest = static_cast<float>(scaled);
    // Scaled by as little as 10^-52, a value can vanish to 0, which does not sit near a rounding
    // point any more. An infinity has no digits to write.
    if (std::isinf(nearest) || nearest == 0) {
      continue;
    }
    // The nearest Single may lie on either side of the halfway point, so its neighbours both ways
    // are taken as well.
    values.push_back(nearest);
    values.push_back(std::nextafter(nearest, 0.0f));
    values.push_back(std::nextafter(nearest, FLT_MAX));
  }
  // And 100,000 Singles of any bits, subnormals among them.
  const std::size_t boundaries = values.size();
  while (values.size() < boundaries + 100'000) {
    float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    // Random bits can also form infinities and NaNs; those are passed over and drawn again.
    if (std::isfinite(f)) {
      values.push_back(f);
    }
  }
  int mismatches = 0;
  for (float f : values) {
    std::string expected = ModelFormat(f);
    std::string got(FormatNumberBytes(f).view());
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << f << ": \"" << got << "\" expected \""
                    << expected << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zorvelin
