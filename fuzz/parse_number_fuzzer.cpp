// The number reader on arbitrary bytes, and the number writer read back.
//
// Reading: every text gives a finite Double or raises error 6 or 13, and the
// software engine and the platform's 80-bit engine give the same bits or the
// same error.
//
// Writing and reading back: the writer rounds a Single to at most seven
// significant digits, but a Single can need nine to be told from its
// neighbours, so reading its text back gives the Single itself only where
// seven digits allow it. The property checked here says exactly where that
// is. Let D be the exact decimal value of the text and n the Single nearest
// to D (ties to even): D is the reader's input, so the read-back, stored
// into a Single, must be n, and it is the original Single exactly when n is.
// The one allowance is for D lying within the reader's own error of a point
// halfway between two Singles: the reader forms the value with 64-bit
// significands and rounds it to a Double (a relative error below 2^-52 in
// all), which may put it on either side of that point, so there either
// neighbour is accepted. D itself is checked to be the Single rounded to
// seven digits, within the writer's allowed 16-digit first rounding.
#include <mpfr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "numbers/mpfr_value.h"
#include "numbers/number.h"
#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

constexpr mpfr_prec_t kExactBits = 640;

// The outcome of one reading: a Double's bits or an error code.
struct Reading {
  uint64_t bits = 0;
  uint16_t error = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

template <typename Reader>
Reading Read(Reader read) {
  Reading reading;
  try {
    double value = read();
    if (!std::isfinite(value)) {
      Fail("the reader gave a value that is not finite");
    }
    std::memcpy(&reading.bits, &value, sizeof value);
  } catch (const RaisedError& raised) {
    reading.error = raised.code();
    if (reading.error != error::kOverflow &&
        reading.error != error::kTypeMismatch) {
      Fail("the reader raised an error other than 6 or 13");
    }
  }
  return reading;
}

// The digits and the power of ten of a text in the number text form, or
// nothing when the text does not have that form.
struct Decimal {
  bool negative = false;
  std::string digits;  // without leading zeros; empty for zero
  int exponent = 0;    // the value is digits x 10^exponent
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Decimal> DecimalOf(std::string_view text) {
  if (text.size() < 2 || text.size() > 13 ||
      (text[0] != ' ' && text[0] != '-')) {
    return std::nullopt;
  }
  Decimal decimal;
  decimal.negative = text[0] == '-';
  const std::string_view body = text.substr(1);
  if (body == "0") {
    // Zero is written " 0" whatever its sign.
    return decimal.negative ? std::nullopt : std::optional<Decimal>(decimal);
  }
  // The mantissa: digits with at most one point.
  std::size_t i = 0;
  std::string digits;
  int point = -1;  // digits before the point, -1 without one
  for (; i < body.size() && (IsDigit(body[i]) || body[i] == '.'); ++i) {
    if (body[i] == '.') {
      if (point >= 0) {
        return std::nullopt;
      }
      point = static_cast<int>(digits.size());
    } else {
      digits += body[i];
    }
  }
  const std::string_view mantissa = body.substr(0, i);
  if (digits.empty() || digits.size() > 7 || mantissa.back() == '.') {
    return std::nullopt;
  }
  // Trailing zeros are dropped from the digits after a point.
  if (point >= 0 && digits.back() == '0') {
    return std::nullopt;
  }
  int exponent = 0;
  if (i < body.size()) {
    // The exponent form: one digit, then the others after a point, then
    // "E", a sign and two digits (three from 100 on).
    const std::string_view rest = body.substr(i);
    if (digits[0] == '0' || (digits.size() > 1 && point != 1) ||
        (digits.size() == 1 && point >= 0) || rest.size() < 4 ||
        rest[0] != 'E' || (rest[1] != '+' && rest[1] != '-')) {
      return std::nullopt;
    }
    const std::string_view power = rest.substr(2);
    if (power.size() > 3 || (power.size() == 3 && power[0] == '0')) {
      return std::nullopt;
    }
    for (char c : power) {
      if (!IsDigit(c)) {
        return std::nullopt;
      }
      exponent = exponent * 10 + (c - '0');
    }
    exponent = rest[1] == '-' ? -exponent : exponent;
  } else if (point != 0 && digits[0] == '0') {
    return std::nullopt;  // no "0" stands before the point
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const int after_point =
      point >= 0 ? static_cast<int>(digits.size()) - point : 0;
  decimal.digits = digits.substr(first);
  decimal.exponent = exponent - after_point;
  return decimal;
}

// An MPFR value at the exact precision.
struct Exact : reference::Mpfr {
  Exact() : Mpfr(kExactBits) {}
};

// |D| to 640 bits: within 2^-600 of the exact value, far closer than any
// distance the checks below look at.
void SetMagnitude(mpfr_t out, const Decimal& decimal) {
  const std::string text =
      decimal.digits + "e" + std::to_string(decimal.exponent);
  mpfr_set_str(out, text.c_str(), 10, MPFR_RNDN);
}

// Where a magnitude stands on the grid of Singles: magnitude = q x 2^grid,
// q between 2^23 and 2^24 for normal Singles, below 2^23 for subnormal ones.
int GridOf(const mpfr_t magnitude) {
  // magnitude = m x 2^e with m in [1/2, 1).
  const long e = mpfr_get_exp(magnitude);
  return static_cast<int>(std::max<long>(e - 24, -149));
}

float SingleAt(double q, int grid) {
  return std::ldexp(static_cast<float>(q), grid);
}

void CheckReadBack(float single, std::string_view text, float read_back,
                   bool overflowed) {
  const std::optional<Decimal> decimal = DecimalOf(text);
  if (!decimal) {
    Fail("the writer's text is not in the number text form");
  }
  if (decimal->digits.empty()) {
    if (single != 0.0f || overflowed || read_back != 0.0f ||
        std::signbit(read_back)) {
      Fail("zero did not read back as +0");
    }
    return;
  }
  if ((single < 0) != decimal->negative) {
    Fail("the writer's sign is not the Single's");
  }
  Exact d;
  SetMagnitude(d.get(), *decimal);

  // The writer: D is |single| rounded to seven digits. The unit of the
  // seventh digit is 10^(E - 7) for |single| in [10^(E-1), 10^E); the first
  // rounding to sixteen digits may add half a unit of the sixteenth.
  {
    const double magnitude = std::fabs(static_cast<double>(single));
    const int e = static_cast<int>(std::ceil(std::log10(magnitude)));
    Exact s, difference, bound, unit;
    mpfr_set_d(s.get(), magnitude, MPFR_RNDN);
    mpfr_sub(difference.get(), d.get(), s.get(), MPFR_RNDN);
    mpfr_abs(difference.get(), difference.get(), MPFR_RNDN);
    mpfr_set_str(bound.get(), ("5e" + std::to_string(e - 8)).c_str(), 10,
                 MPFR_RNDN);
    mpfr_set_str(unit.get(), ("6e" + std::to_string(e - 17)).c_str(), 10,
                 MPFR_RNDN);
    mpfr_add(bound.get(), bound.get(), unit.get(), MPFR_RNDN);
    if (mpfr_cmp(difference.get(), bound.get()) > 0) {
      Fail("the writer's text is not the Single rounded to seven digits");
    }
  }

  // The nearest Single to D, and how close D comes to a halfway point.
  const int grid = GridOf(d.get());
  Exact q, floor_q, fraction;
  mpfr_mul_2si(q.get(), d.get(), -grid, MPFR_RNDN);  // exact
  mpfr_floor(floor_q.get(), q.get());
  mpfr_sub(fraction.get(), q.get(), floor_q.get(), MPFR_RNDN);
  mpfr_sub_d(fraction.get(), fraction.get(), 0.5, MPFR_RNDN);
  mpfr_abs(fraction.get(), fraction.get(), MPFR_RNDN);
  // The reader's error in units of the grid: q x 2^-52.
  const double allowance = mpfr_get_d(q.get(), MPFR_RNDU) * 0x1p-52;
  const bool near_halfway = mpfr_cmp_d(fraction.get(), allowance) <= 0;
  const double low = mpfr_get_d(floor_q.get(), MPFR_RNDN);
  Exact nearest;
  mpfr_rint(nearest.get(), q.get(), MPFR_RNDN);  // ties to even
  const double n = mpfr_get_d(nearest.get(), MPFR_RNDN);
  const float sign = decimal->negative ? -1.0f : 1.0f;

  // The Single overflow point, 2^128 - 2^103, is at q = 2^24 - 1/2 on the
  // top grid of 2^104; anything on a coarser grid is beyond it.
  if (grid > 104 || (grid == 104 && n >= 0x1p24)) {
    if (!overflowed && !near_halfway) {
      Fail("a text beyond the largest Single read back without overflow");
    }
    return;
  }
  if (overflowed) {
    if (!(grid >= 104 && near_halfway && low + 1 >= 0x1p24)) {
      Fail("a text within the Single range overflowed when read back");
    }
    return;
  }
  const float expected = sign * SingleAt(n, grid);
  if (read_back == expected) {
    return;
  }
  if (near_halfway && (read_back == sign * SingleAt(low, grid) ||
                       read_back == sign * SingleAt(low + 1, grid))) {
    return;
  }
  std::fprintf(stderr, "single %a text \"%.*s\" read back %a expected %a\n",
               static_cast<double>(single), static_cast<int>(text.size()),
               text.data(), static_cast<double>(read_back),
               static_cast<double>(expected));
  Fail("the text did not read back as the Single nearest to it");
}

// Writes `single`, reads the text back through the string space and checks
// the result.
void RoundTrip(Numbers& numbers, StringSpace& space, float single) {
  if (!std::isfinite(single)) {
    return;  // the program never holds one
  }
  const Text text = numbers.FormatNumber(single);
  const std::string written = space.ToString(text);
  const NumberText direct = FormatNumberBytes(single);
  if (direct.view() != written) {
    Fail("FormatNumber and FormatNumberBytes disagree");
  }
  float read_back = 0;
  bool overflowed = false;
  try {
    read_back = numbers.StoreSingle(numbers.ParseNumber(text));
  } catch (const RaisedError& raised) {
    if (raised.code() != error::kOverflow) {
      Fail("reading a written number raised an error other than 6");
    }
    overflowed = true;
  }
  if (space.FreeIntermediateSlots() != StringSpace::kIntermediateSlots) {
    Fail("an intermediate text outlived the round trip");
  }
  CheckReadBack(single, written, read_back, overflowed);
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  // Long texts are read only up to their 255-character window; past a few
  // hundred bytes nothing new can happen.
  if (size > 1024) {
    return 0;
  }
  const std::span<const uint8_t> bytes(data, size);

  std::unique_ptr<ExtendedEngine> software = MakeSoftwareEngine();
  const Reading by_software =
      Read([&] { return ParseNumberBytes(bytes, *software); });
  if (std::unique_ptr<ExtendedEngine> hardware = MakeHardwareEngine()) {
    if (Read([&] { return ParseNumberBytes(bytes, *hardware); }) !=
        by_software) {
      Fail("the two engines read the text differently");
    }
  }

  DataSegment segment;
  StringSpace space(segment);
  Numbers numbers(space, /*software=*/true);
  // Through the string space: the same result, and the argument released.
  {
    const Reading through_space = Read(
        [&] { return numbers.ParseNumber(space.MakeIntermediate(bytes)); });
    if (through_space != by_software) {
      Fail("ParseNumber and ParseNumberBytes disagree");
    }
    if (space.FreeIntermediateSlots() != StringSpace::kIntermediateSlots) {
      Fail("ParseNumber did not release its argument");
    }
  }

  // The Single the text stores as, written and read back.
  if (by_software.error == 0) {
    double value;
    std::memcpy(&value, &by_software.bits, sizeof value);
    try {
      RoundTrip(numbers, space, numbers.StoreSingle(value));
    } catch (const RaisedError& raised) {
      if (raised.code() != error::kOverflow) {
        Fail("storing into a Single raised an error other than 6");
      }
    }
  }
  // The first four bytes as a Single of any value.
  if (size >= 4) {
    float single;
    std::memcpy(&single, data, sizeof single);
    RoundTrip(numbers, space, single);
  }
  return 0;
}
