// The extended-precision engines: each operation's edge cases on both
// engines, the software engine against MPFR, and the two engines against
// each other on seeded random operands, errors included.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "numbers/extended_format.h"
#include "numbers/extended_operands.h"
#include "numbers/mpfr_value.h"
#include "numbers/number.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

using namespace operands;

// ---------------------------------------------------------------------------
// Edge cases, run on every engine the platform has.

struct EngineKind {
  const char* name;
  // May return null, which SetUp turns into a skipped test rather than a failure. The caller owns
  // the engine it gets.
  std::unique_ptr<ExtendedEngine> (*make)();
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// report would show the struct's raw bytes.
void PrintTo(const EngineKind& kind, std::ostream* out) { *out << kind.name; }

// Each test instance builds its own engine in SetUp, so nothing an engine holds carries over from
// one test to the next.
class EngineTest : public testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().make();
    // Skipping in SetUp also keeps the test body from running, so engine() is not reached with a
    // null pointer.
    if (!engine_) {
      GTEST_SKIP() << "no 80-bit type on this platform";
    }
  }
  ExtendedEngine& engine() { return *engine_; }

 private:
  std::unique_ptr<ExtendedEngine> engine_;
};

TEST_P(EngineTest, ArithmeticEdges) {
  struct Case {
    const char* name;
    char op;  // '+', '-', '*'
    Extended a, b;
    // Compared field by field, so a result with the right significand and the wrong sign or
    // exponent fails, as does a value where an error was due.
    Outcome expected;
  };
  // Below 1 the format's spacing is 2^-64, half that above. So 1 - 2^-65 is a tie between 1 -
  // 2^-64, whose significand is odd, and 1, and goes to 1. Taking away slightly more than 2^-65
  // passes the tie and gives 1 - 2^-64, which is all ones at exponent -1.
  const Case cases[] = {
      {"1 + 1", '+', kOne, kOne, Bits(kTwo)},
      {"x - x is +0", '-', kTwo, kTwo, Bits(kPlusZero)},
      {"-x + x is +0", '+', Make(true, 5, kTop | 7), Make(false, 5, kTop | 7),
       Bits(kPlusZero)},
      {"-0 + -0 is -0", '+', kMinusZero, kMinusZero, Bits(kMinusZero)},
      {"-0 - +0 is -0", '-', kMinusZero, kPlusZero, Bits(kMinusZero)},
      {"+0 + -0 is +0", '+', kPlusZero, kMinusZero, Bits(kPlusZero)},
      // 1 + 2^-64 is a tie between 1 and 1 + 2^-63: even keeps 1.
      {"tie to even stays", '+', kOne, Make(false, -64, kTop), Bits(kOne)},
      {"above the tie rounds up", '+', kOne, Make(false, -64, kTop | 1),
       Bits(Make(false, 0, kTop | 1))},
      // 1 - 2^-65: below 1 by a quarter unit of 1's binade, rounding to 1.
      {"borrow with a far operand", '-', kOne, Make(false, -65, kTop),
       Bits(kOne)},
      {"borrow just over a half", '-', kOne, Make(false, -65, kTop | 1),
       Bits(Make(false, -1, ~uint64_t{0}))},
      {"sum overflows", '+', kMaxExtended, kMaxExtended,
       Error(error::kOverflow)},
      {"product overflows", '*', kMaxExtended, kTwo, Error(error::kOverflow)},
      {"product underflows gradually", '*', kMinNormal, Make(false, -1, kTop),
       Bits(Raw(0x0000, kTop >> 1))},
      {"product below the last denormal is 0", '*', kMinDenormal,
       Make(false, -2, kTop), Bits(kPlusZero)},
      {"half the last denormal ties to 0", '*', kMinDenormal,
       Make(false, -1, kTop), Bits(kPlusZero)},
      {"sign of a vanished product", '*', kMinDenormal, Make(true, -3, kTop),
       Bits(kMinusZero)},
      {"zero times negative", '*', kPlusZero, Make(true, 3, kTop),
       Bits(kMinusZero)},
      {"infinity times zero", '*', kPlusInfinity, kPlusZero,
       Error(error::kOverflow)},
      {"infinity less infinity", '-', kPlusInfinity, kPlusInfinity,
       Error(error::kOverflow)},
      {"infinity plus one", '+', kPlusInfinity, kOne, Bits(kPlusInfinity)},
      {"NaN operand", '+', kQuietNan, kOne, Error(error::kOverflow)},
      {"NaN factor", '*', kOne, kQuietNan, Error(error::kOverflow)},
      {"unnormal operand", '*', kUnnormal, kOne, Error(error::kOverflow)},
      {"pseudo-denormal is normalised", '+', kPseudoDenormal, kPlusZero,
       Bits(Raw(0x0001, kTop | 5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three operations return the same type, which the lambda's deduced return type requires.
    // An operation with another result, such as a comparison, needs a table of its own.
    Outcome got = Capture([&] {
      switch (c.op) {
        case '+':
          return engine().Add(c.a, c.b);
        case '-':
          return engine().Subtract(c.a, c.b);
        default:
          return engine().Multiply(c.a, c.b);
      }
    });
    EXPECT_EQ(got, c.expected) << Show(got) << " expected " << Show(c.expected);
  }
}

TEST_P(EngineTest, StoresIntoDoubleAndSingle) {
  // 2^1024 - 2^970 is where rounding to a Double reaches infinity; one unit
  // of the extended format below it still rounds to the largest Double.
  const Extended double_point = Make(false, 1023, ~uint64_t{0} << 10);
  // Taking one away clears the bit just below the kept 53 and sets the ten under it, so the value
  // lies under the tie and rounds down.
  const Extended below_double_point =
      Make(false, 1023, (~uint64_t{0} << 10) - 1);
  // Here 25 ones stand for the 24 bits of a Single and its tie bit, which makes the value 2^128 -
  // 2^103.
  const Extended single_point = Make(false, 127, ~uint64_t{0} << 39);
  // As a Double this rounds up to the Single tie point itself. An engine that stored a Single by
  // way of a Double would then round a second time and overflow, where a single rounding gives
  // FLT_MAX.
  const Extended below_single_point =
      Make(false, 127, (~uint64_t{0} << 39) - 1);
  struct Case {
    const char* name;
    Extended value;
    Outcome as_double;
    Outcome as_single;
  };
  // An infinity is stored as an infinity without an error, while a finite value that rounds beyond
  // the largest one raises overflow. The two must stay distinct, so testing the stored result for
  // infinity is not enough to detect overflow.
  const Case cases[] = {
      {"one", kOne, Bits(1.0), Bits(1.0f)},
      {"-0", kMinusZero, Bits(-0.0), Bits(-0.0f)},
      {"Double overflow point", double_point, Error(error::kOverflow),
       Error(error::kOverflow)},
      {"just below it", below_double_point, Bits(DBL_MAX),
       Error(error::kOverflow)},
      {"Single overflow point", single_point, Bits(0x1.ffffffp127),
       Error(error::kOverflow)},
      {"just below the Single point", below_single_point, Bits(0x1.ffffffp127),
       Bits(FLT_MAX)},
      // 1 + 2^-24 is a tie for a Single: to even, 1. 1 + 3 * 2^-24: up.
      {"Single tie to even", Make(false, 0, kTop | (kTop >> 24)),
       Bits(1.0 + 0x1p-24), Bits(1.0f)},
      {"Single tie upward", Make(false, 0, kTop | (kTop >> 23) | (kTop >> 24)),
       Bits(1.0 + 0x1.8p-23), Bits(1.0f + 0x1p-22f)},
      {"Double tie to even", Make(false, 0, kTop | (kTop >> 53)), Bits(1.0),
       Bits(1.0f)},
      {"smallest subnormal Double", Make(false, -1074, kTop), Bits(0x1p-1074),
       Bits(0.0f)},
      {"half of it ties to 0", Make(false, -1075, kTop), Bits(0.0), Bits(0.0f)},
      {"above half rounds up", Make(false, -1075, kTop | 1), Bits(0x1p-1074),
       Bits(0.0f)},
      {"subnormal Single rounding", Make(false, -140, kTop | (kTop >> 1)),
       Bits(0x1.8p-140), Bits(0x1.8p-140f)},
      {"NaN", kQuietNan, Error(error::kOverflow), Error(error::kOverflow)},
      {"infinity", kPlusInfinity, Bits(std::numeric_limits<double>::infinity()),
       Bits(std::numeric_limits<float>::infinity())},
      {"huge", kMaxExtended, Error(error::kOverflow), Error(error::kOverflow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome d = Capture([&] { return engine().ToDouble(c.value); });
    Outcome s = Capture([&] { return engine().ToSingle(c.value); });
    EXPECT_EQ(d, c.as_double) << Show(d) << " expected " << Show(c.as_double);
    EXPECT_EQ(s, c.as_single) << Show(s) << " expected " << Show(c.as_single);
  }
}

TEST_P(EngineTest, RoundsToInteger) {
  struct Case {
    double value;
    Outcome expected;
  };
  // The range applies to the rounded value, not to the operand. 32767.5 ties to the even 32768 and
  // raises, while -32768.5 lies outside the range yet ties to the even -32768 and is accepted.
  const Case cases[] = {
      {0.0, Int(0)},
      {-0.0, Int(0)},
      {0.5, Int(0)},
      {1.5, Int(2)},
      {2.5, Int(2)},
      {3.5, Int(4)},
      {-2.5, Int(-2)},
      {-3.5, Int(-4)},
      {0.5000001, Int(1)},
      {32767.4, Int(32767)},
      {32767.5, Error(error::kOverflow)},
      {32768.0, Error(error::kOverflow)},
      {-32768.0, Int(-32768)},
      {-32768.5, Int(-32768)},
      {-32768.6, Error(error::kOverflow)},
      {1e300, Error(error::kOverflow)},
      {0x1p-1074, Int(0)},
      {65535.0, Error(error::kOverflow)},
      {std::numeric_limits<double>::infinity(), Error(error::kOverflow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Outcome got = Capture(
        [&] { return engine().RoundToInteger(engine().FromDouble(c.value)); });
    EXPECT_EQ(got, c.expected) << Show(got);
  }
  EXPECT_EQ(Capture([&] { return engine().RoundToInteger(kQuietNan); }),
            Error(error::kOverflow));
  // A 64-bit magnitude, far beyond the range.
  EXPECT_EQ(Capture([&] {
              // This is 2^62 + 0.5, which rounds to 2^62. The low 16 bits of that are zero, so an
              // engine that narrowed before checking the range would return 0 instead of raising.
              return engine().RoundToInteger(Make(false, 62, kTop | 1));
            }),
            Error(error::kOverflow));
}

TEST_P(EngineTest, Compares) {
  struct Case {
    const char* name;
    Extended a, b;
    Outcome expected;
  };
  // Int(-1), Int(0) and Int(1) match because Capture widens an Ordering through int64_t, so the
  // table relies on that type's numeric values. Exponent fields 0 and 1 have the same scale, which
  // is why a pseudo-denormal equals a normal with the same significand. An operand that cannot be
  // ordered raises rather than giving a fourth result.
  const Case cases[] = {
      {"equal", kTwo, kTwo, Int(0)},
      {"less", kOne, kTwo, Int(-1)},
      {"greater", kTwo, kOne, Int(1)},
      {"signed zeros", kPlusZero, kMinusZero, Int(0)},
      {"negative below zero", Make(true, -3, kTop), kMinusZero, Int(-1)},
      {"negatives by magnitude", Make(true, 3, kTop), Make(true, 2, kTop),
       Int(-1)},
      {"pseudo-denormal equals its normal", kPseudoDenormal,
       Raw(0x0001, kTop | 5), Int(0)},
      {"denormal above zero", kMinDenormal, kPlusZero, Int(1)},
      {"infinity above the largest", kPlusInfinity, kMaxExtended, Int(1)},
      {"NaN", kQuietNan, kOne, Error(error::kOverflow)},
      {"unnormal", kOne, kUnnormal, Error(error::kOverflow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = Capture([&] { return engine().Compare(c.a, c.b); });
    EXPECT_EQ(got, c.expected) << Show(got);
  }
}

TEST_P(EngineTest, WidensExactly) {
  EXPECT_EQ(engine().FromDouble(1.0), kOne);
  EXPECT_EQ(engine().FromDouble(-0.0), kMinusZero);
  // The smallest subnormal Double is well inside the extended range, so it must come out
  // normalised, with its leading one moved to the top bit.
  EXPECT_EQ(engine().FromDouble(0x1p-1074), Make(false, -1074, kTop));
  EXPECT_EQ(engine().FromSingle(0x1p-149f), Make(false, -149, kTop));
  EXPECT_EQ(engine().FromSingle(FLT_MAX), Make(false, 127, ~uint64_t{0} << 40));
  EXPECT_EQ(engine().FromInteger(-32768), Make(true, 15, kTop));
  // The magnitude 2^63 does not fit in an int64_t, so an engine cannot get it by plainly negating
  // the argument.
  EXPECT_EQ(engine().FromInteger(INT64_MIN), Make(true, 63, kTop));
  // 99 is 1100011 in binary, with its leading one at bit 6. Shifted up by 57 places that bit
  // reaches the top, giving C6 in the highest byte.
  EXPECT_EQ(engine().FromInteger(99), Make(false, 6, 0xC6ull << 56));
  EXPECT_EQ(engine().FromInteger(0), kPlusZero);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, EngineTest,
    testing::Values(EngineKind{"software", &MakeSoftwareEngine},
                    EngineKind{"hardware", &MakeHardwareEngine}),
    [](const testing::TestParamInfo<EngineKind>& info) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

class EnginesAgree : public testing::Test {
 protected:
  void SetUp() override {
    hardware_ = MakeHardwareEngine();
    if (!hardware_) {
      GTEST_SKIP() << "no 80-bit type on this platform";
    }
    software_ = MakeSoftwareEngine();
  }

  // Runs `operation` on both engines for `count` operands; reports the
  // first few disagreements and counts every one.
  template <typename Operand, typename F>
  void Check(const char* name, int count, Operand&& operand, F&& operation) {
    // The report takes its operands as auto because their type differs between checks; the
    // overloads of Describe choose how to print them. A new operand type needs an overload there.
    Tally tally = CompareEngines(
        count, *software_, *hardware_, operand, operation,
        [&](long long i, const Outcome& soft, const Outcome& hard,
            const auto& args) {
          ADD_FAILURE() << name << " #" << i << ": software " << Show(soft)
                        << ", hardware " << Show(hard) << " for "
                        << Describe(args);
        });
    // The raised count comes from the software engine alone; with no disagreements it holds for
    // the hardware engine as well.
    EXPECT_EQ(tally.disagreements, 0) << name;
    // The operands must reach the error paths too, or they prove little.
    EXPECT_GT(tally.raised, 0) << name;
  }

  static std::string Describe(Extended x) { return Show(x); }
  static std::string Describe(std::pair<Extended, Extended> p) {
    return Show(p.first) + ", " + Show(p.second);
  }
  // Shown as bits, since a decimal form would hide the payload of a NaN and could round away the
  // difference being reported.
  static std::string Describe(double d) { return Show(Bits(d)); }
  static std::string Describe(float f) { return Show(Bits(f)); }
  static std::string Describe(int64_t v) { return std::to_string(v); }

  static constexpr int kCount = 100'000;
  std::unique_ptr<ExtendedEngine> software_;
  std::unique_ptr<ExtendedEngine> hardware_;
};

TEST_F(EnginesAgree, OnProductsSumsAndComparisons) {
  // The seed is fixed, so a failure repeats with the same operands. The checks below draw from
  // this one generator in turn, so adding or reordering one changes the operands of those after
  // it.
  Operands ops(0x5EED0001);
  auto pair = [&] {
    // The first operand is drawn into a variable because the second is derived from it.
    Extended a = ops.Value();
    return std::pair{a, ops.Partner(a)};
  };
  Check("Multiply", kCount, pair, [](ExtendedEngine& e, auto p) {
    return e.Multiply(p.first, p.second);
  });
  Check("Add", kCount, pair,
        [](ExtendedEngine& e, auto p) { return e.Add(p.first, p.second); });
  Check("Subtract", kCount, pair, [](ExtendedEngine& e, auto p) {
    return e.Subtract(p.first, p.second);
  });
  Check("Compare", kCount, pair,
        [](ExtendedEngine& e, auto p) { return e.Compare(p.first, p.second); });
}

TEST_F(EnginesAgree, OnStoresAndConversions) {
  Operands ops(0x5EED0002);
  auto value = [&] { return ops.Value(); };
  Check("ToDouble", kCount, value,
        [](ExtendedEngine& e, Extended x) { return e.ToDouble(x); });
  Check("ToSingle", kCount, value,
        [](ExtendedEngine& e, Extended x) { return e.ToSingle(x); });
  Check("RoundToInteger", kCount, value,
        [](ExtendedEngine& e, Extended x) { return e.RoundToInteger(x); });
}

// Widening never raises; the NaNs among the operands make the check of
// raised errors meaningful by raising in the store that follows.
template <typename T, typename Stored>
auto WidenThenStore(Extended (ExtendedEngine::*widen)(T),
                    Stored (ExtendedEngine::*store)(Extended)) {
  // The lambda returns the widened value, so the engines are compared on all its bits. A NaN is
  // passed on to the store, and the error raised there becomes the outcome in place of the NaN's
  // bits.
  return [widen, store](ExtendedEngine& e, T value) {
    Extended x = (e.*widen)(value);
    if (extended::IsNan(x)) {
      (e.*store)(x);
    }
    return x;
  };
}

TEST_F(EnginesAgree, OnWidening) {
  Operands ops(0x5EED0003);
  // NaNs arise here from random bit patterns, drawn a quarter of the time and NaN about once in
  // 2048, so some twelve are expected in 100,000 operands. A much smaller count could leave no
  // errors and fail the check on raised ones.
  Check(
      "FromDouble then ToDouble", kCount, [&] { return RandomDouble(ops); },
      WidenThenStore(&ExtendedEngine::FromDouble, &ExtendedEngine::ToDouble));
  Check(
      "FromSingle then ToSingle", kCount, [&] { return RandomSingle(ops); },
      WidenThenStore(&ExtendedEngine::FromSingle, &ExtendedEngine::ToSingle));
  // The shift keeps the sign and spreads the magnitudes over all widths. Short values come back
  // unchanged, and long ones raise when rounded.
  Check(
      "FromInteger then RoundToInteger", kCount,
      [&] { return static_cast<int64_t>(ops.Next()) >> ops.Below(64); },
      [](ExtendedEngine& e, int64_t v) {
        return e.RoundToInteger(e.FromInteger(v));
      });
}

// ---------------------------------------------------------------------------
// The software engine against MPFR, for platforms without the 80-bit type.

using reference::Load;
using reference::Mpfr;
using reference::RoundLike;

// Expects a value already rounded by RoundLike to 64 bits and the format's exponent range, so the
// scaling below leaves a whole number and loses nothing.
Outcome FromMpfrExtended(mpfr_ptr r) {
  // Zero goes first because MPFR defines no exponent for it; its sign is kept.
  if (mpfr_zero_p(r)) {
    return Bits(Raw(mpfr_signbit(r) ? 0x8000 : 0, 0));
  }
  Mpfr scaled(64);
  mpfr_exp_t e = mpfr_get_exp(r);  // r = 0.1xxx * 2^e
  long leading = e - 1;
  // The weight of the significand's lowest bit, held at 2^-16445 for denormals. For 1, leading is
  // 0 and unit is -63, so the significand becomes 2^63. For 2^-16445 the floor applies and it
  // becomes 1.
  long unit = std::max(leading, -16382L) - 63;
  mpfr_mul_2si(scaled.get(), r, -unit, MPFR_RNDN);
  // The sign is dropped before the conversion to unsigned, which would turn a negative value into
  // 0.
  mpfr_abs(scaled.get(), scaled.get(), MPFR_RNDN);
  uint64_t sig = mpfr_get_ui(scaled.get(), MPFR_RNDN);
  uint16_t sign = mpfr_signbit(r) ? 0x8000 : 0;
  // A clear top bit means a denormal, whose exponent field is 0. A value rounded up to 2^-16382
  // has the bit set and gets field 1.
  uint16_t biased = (sig & kTop) ? static_cast<uint16_t>(unit + 63 + kBias) : 0;
  return Bits(Raw(static_cast<uint16_t>(sign | biased), sig));
}

// Load reads the exponent field as an ordinary exponent, so an infinity or NaN would turn into a
// finite number and give a false reference.
bool IsFiniteCanonical(Extended x) {
  return !extended::IsNan(x) && !extended::IsUnsupported(x) &&
         (x.sign_exponent & 0x7FFF) != 0x7FFF;
}

TEST(SoftwareEngine, MatchesMpfr) {
  auto engine = MakeSoftwareEngine();
  Operands ops(0x5EED0004);
  Mpfr a(64), b(64), exact(256), rounded(64);
  int checked = 0;
  int mismatches = 0;
  // Reports the first few mismatches and counts every one.
  auto expect = [&](const std::string& what, const Outcome& got,
                    const Outcome& expected) {
    // The count goes up only on a mismatch and before the limit is tested, so the total stays
    // right after reporting stops.
    if (!(got == expected) && ++mismatches <= 5) {
      ADD_FAILURE() << what << ": " << Show(got) << " expected "
                    << Show(expected);
    }
  };
  for (int i = 0; i < 30'000; ++i) {
    Extended x = ops.Value();
    Extended y = ops.Partner(x);
    if (!IsFiniteCanonical(x) || !IsFiniteCanonical(y)) {
      continue;
    }
    ++checked;
    Load(a.get(), x);
    Load(b.get(), y);
    // The exact product needs 128 bits; the exact sum up to the operands'
    // exponent distance and 64 more.
    mpfr_set_prec(exact.get(), 256);
    mpfr_mul(exact.get(), a.get(), b.get(), MPFR_RNDN);
    // Reads whatever exact holds when called, so each call must come after its own operation and
    // before the next one overwrites it.
    auto as_extended = [&] {
      return RoundLike(rounded.get(), exact.get(), 64, -16382, 16383)
                 ? FromMpfrExtended(rounded.get())
                 : Error(error::kOverflow);
    };
    expect("Multiply " + Show(x) + " " + Show(y),
           Capture([&] { return engine->Multiply(x, y); }), as_extended());
    // Operand bits run from 2^16383 down to 2^-16445; with a carry the sum spans at most 32,830
    // bits, so it is exact here. Setting the precision discards the product, which has been
    // checked by now.
    mpfr_set_prec(exact.get(), 40000);
    mpfr_add(exact.get(), a.get(), b.get(), MPFR_RNDN);
    expect("Add " + Show(x) + " " + Show(y),
           Capture([&] { return engine->Add(x, y); }), as_extended());
    // The operand is loaded exactly, so RoundLike does the only rounding and mpfr_get_d just
    // converts the result.
    expect("ToDouble " + Show(x), Capture([&] { return engine->ToDouble(x); }),
           RoundLike(rounded.get(), a.get(), 53, -1022, 1023)
               ? Bits(mpfr_get_d(rounded.get(), MPFR_RNDN))
               : Error(error::kOverflow));
    // Rounded from the operand again, not from the Double, to avoid rounding twice.
    expect("ToSingle " + Show(x), Capture([&] { return engine->ToSingle(x); }),
           RoundLike(rounded.get(), a.get(), 24, -126, 127)
               ? Bits(mpfr_get_flt(rounded.get(), MPFR_RNDN))
               : Error(error::kOverflow));
  }
  EXPECT_EQ(mismatches, 0);
  // Guards against a change in the operands that makes the filter drop most pairs and lets the
  // test pass on few comparisons.
  EXPECT_GT(checked, 15'000);
}

}  // namespace
}  // namespace zorvelin
