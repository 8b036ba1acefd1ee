// The number reader: a number text's decimal or radix form read into a
// Double, the decimal value built from an 18-digit integer and at most three
// rounded powers of ten in extended precision.
#include <array>
#include <cstdint>
#include <span>

#include "numbers/number.h"
#include "runtime/ascii.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

struct PowerEntry {
  int exponent;
  Extended value;
};

// Each entry is the exact power of ten rounded to the nearest 64-bit
// significand; the significand carries its integer bit and the exponent its
// bias of 16383.
constexpr std::array<PowerEntry, 38> kPowers = {{
    {1, {0xA000000000000000, 0x4002}},    {2, {0xC800000000000000, 0x4005}},
    {3, {0xFA00000000000000, 0x4008}},    {4, {0x9C40000000000000, 0x400C}},
    {5, {0xC350000000000000, 0x400F}},    {6, {0xF424000000000000, 0x4012}},
    {7, {0x9896800000000000, 0x4016}},    {8, {0xBEBC200000000000, 0x4019}},
    {16, {0x8E1BC9BF04000000, 0x4034}},   {24, {0xD3C21BCECCEDA100, 0x404E}},
    {32, {0x9DC5ADA82B70B59E, 0x4069}},   {40, {0xEB194F8E1AE525FD, 0x4083}},
    {48, {0xAF298D050E4395D7, 0x409E}},   {56, {0x82818F1281ED44A0, 0x40B9}},
    {64, {0xC2781F49FFCFA6D5, 0x40D3}},   {128, {0x93BA47C980E98CE0, 0x41A8}},
    {192, {0xE070F78D3927556B, 0x427C}},  {256, {0xAA7EEBFB9DF9DE8E, 0x4351}},
    {320, {0x81842F29F2CCE376, 0x4426}},  {-1, {0xCCCCCCCCCCCCCCCD, 0x3FFB}},
    {-2, {0xA3D70A3D70A3D70A, 0x3FF8}},   {-3, {0x83126E978D4FDF3B, 0x3FF5}},
    {-4, {0xD1B71758E219652C, 0x3FF1}},   {-5, {0xA7C5AC471B478423, 0x3FEE}},
    {-6, {0x8637BD05AF6C69B6, 0x3FEB}},   {-7, {0xD6BF94D5E57A42BC, 0x3FE7}},
    {-8, {0xABCC77118461CEFD, 0x3FE4}},   {-16, {0xE69594BEC44DE15B, 0x3FC9}},
    {-24, {0x9ABE14CD44753B53, 0x3FAF}},  {-32, {0xCFB11EAD453994BA, 0x3F94}},
    {-40, {0x8B61313BBABCE2C6, 0x3F7A}},  {-48, {0xBB127C53B17EC159, 0x3F5F}},
    {-56, {0xFB158592BE068D2F, 0x3F44}},  {-64, {0xA87FEA27A539E9A5, 0x3F2A}},
    {-128, {0xDDD0467C64BCE4A1, 0x3E55}}, {-192, {0x91FF83775423CC06, 0x3D81}},
    {-256, {0xC0314325637A193A, 0x3CAC}}, {-320, {0xFD00B897478238D1, 0x3BD7}},
}};

// Where an entry sits in the table: 10^k0 (k0 1 to 7), 10^(8 k1) (k1 1 to
// 7), 10^(64 k2) (k2 1 to 5), the reciprocals nineteen places further on.
constexpr int PowerIndex(int exponent) {
  int magnitude = exponent < 0 ? -exponent : exponent;
  int index = -1;
  if (magnitude >= 1 && magnitude <= 7) {
    index = magnitude - 1;
  } else if (magnitude % 8 == 0 && magnitude >= 8 && magnitude <= 56) {
    index = 7 + magnitude / 8 - 1;
  } else if (magnitude % 64 == 0 && magnitude >= 64 && magnitude <= 320) {
    index = 14 + magnitude / 64 - 1;
  }
  if (index < 0) {
    return -1;
  }
  return exponent < 0 ? index + 19 : index;
}

constexpr bool TableInOrder() {
  for (const PowerEntry& entry : kPowers) {
    int index = PowerIndex(entry.exponent);
    if (index < 0 ||
        kPowers[static_cast<std::size_t>(index)].exponent != entry.exponent) {
      return false;
    }
  }
  return true;
}
static_assert(TableInOrder());

constexpr int kMaxExamined = 255;
constexpr int kMantissaDigits = 18;
constexpr int32_t kMaxExponent = 32767;
constexpr int32_t kMinScale = -346;
constexpr int32_t kMaxScale = 314;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsSuffix(uint8_t c) {
  return c == '#' || c == '!' || c == '%' || c == '&';
}

// The reader's view of the text: the bytes followed by a NUL, and a limit
// past which nothing but a suffix character is read.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t At(std::size_t place) const {
    return place < bytes_.size() ? bytes_[place] : 0;
  }
  std::size_t place() const { return place_; }
  void Advance() { ++place_; }

  // Starts the 255-character window at the current place.
  void StartWindow() { limit_ = place_ + kMaxExamined; }

  // The next character inside the window, NUL beyond it; `skip_blanks`
  // passes over the blanks that the decimal form ignores.
  uint8_t Peek(bool skip_blanks) {
    if (skip_blanks) {
      while (place_ < limit_ && IsIgnored(At(place_))) {
        ++place_;
      }
    }
    return place_ < limit_ ? At(place_) : 0;
  }

  // Takes a "+" or "-" when one stands next; true for a "-".
  bool TakeSign(bool skip_blanks) {
    uint8_t c = Peek(skip_blanks);
    if (c == '+' || c == '-') {
      ++place_;
      return c == '-';
    }
    return false;
  }

  // The suffix character, when one stands next; right at the end of the
  // window the character after it still counts.
  uint8_t TakeSuffix(bool skip_blanks) {
    uint8_t c = Peek(skip_blanks);
    if (place_ == limit_) {
      c = At(place_);
    }
    if (IsSuffix(c)) {
      ++place_;
      return c;
    }
    return 0;
  }

 private:
  static bool IsIgnored(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  std::span<const uint8_t> bytes_;
  std::size_t place_ = 0;
  std::size_t limit_ = 0;
};

double ParseRadix(Cursor& cursor) {
  cursor.Advance();  // the "&"
  uint32_t base = 8;
  uint8_t prefix = UpperAscii(cursor.At(cursor.place()));
  if (prefix == 'H' || prefix == 'O') {
    base = prefix == 'H' ? 16 : 8;
    cursor.Advance();
  }
  cursor.StartWindow();
  bool negative = cursor.TakeSign(false);
  uint32_t digits_value = 0;
  bool any_digit = false;
  while (true) {
    uint8_t c = UpperAscii(cursor.Peek(false));
    uint32_t digit = 0;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) {
      break;
    }
    // Reading stops at a digit that would need more than 32 bits.
    uint64_t next = uint64_t{digits_value} * base + digit;
    if (next > UINT32_MAX) {
      break;
    }
    digits_value = static_cast<uint32_t>(next);
    any_digit = true;
    cursor.Advance();
  }
  uint32_t r = negative ? uint32_t{0} - digits_value : digits_value;
  int32_t result = (r >> 16) == 0
                       ? static_cast<int16_t>(static_cast<uint16_t>(r))
                       : static_cast<int32_t>(r);
  switch (cursor.TakeSuffix(false)) {
    case '%':
      if (!any_digit || result < INT16_MIN || result > INT16_MAX) {
        RaiseError(error::kTypeMismatch);
      }
      break;
    case '&': {
      int64_t signed_digits = negative ? -int64_t{digits_value} : digits_value;
      if (!any_digit || signed_digits < INT32_MIN ||
          signed_digits > INT32_MAX) {
        RaiseError(error::kTypeMismatch);
      }
      result = static_cast<int32_t>(r);
      break;
    }
    default:
      break;
  }
  return result;
}

// M times 10^s, through at most three rounded products, then rounded to a
// Double; raises `kOverflow` at the Double overflow point.
double ScaleToDouble(uint64_t m, int32_t s, ExtendedEngine& engine) {
  if (s < kMinScale) {
    s = kMinScale;
  } else if (s > kMaxScale) {
    s = kMaxScale;
  }
  int magnitude = s < 0 ? -s : s;
  int sign = s < 0 ? -1 : 1;
  int k0 = magnitude % 8;
  int k1 = magnitude / 8 % 8;
  int k2 = magnitude / 64;
  Extended value = engine.FromInteger(static_cast<int64_t>(m));
  for (int power : {k0, 8 * k1, 64 * k2}) {
    if (power != 0) {
      value = engine.Multiply(value, PowerOfTen(sign * power));
    }
  }
  return engine.ToDouble(value);
}

double ParseDecimal(Cursor& cursor, ExtendedEngine& engine) {
  cursor.StartWindow();
  bool negative = cursor.TakeSign(true);
  // The mantissa: the first 18 significant digits form M; `point_shift`
  // counts the places of the first significant digit before the ".".
  uint64_t m = 0;
  int significant = 0;
  int32_t point_shift = 0;
  bool any_digit = false;
  bool seen_point = false;
  uint64_t integer_value = 0;  // for the suffix ranges; saturates
  while (true) {
    uint8_t c = cursor.Peek(true);
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (IsDigit(c)) {
      any_digit = true;
      if (c != '0' || significant > 0) {
        if (significant < kMantissaDigits) {
          m = m * 10 + (c - '0');
        }
        ++significant;
        if (!seen_point) {
          ++point_shift;
        }
      } else if (seen_point) {
        --point_shift;  // a zero between the "." and the first digit
      }
      if (integer_value <= uint64_t{1} << 40) {
        integer_value = integer_value * 10 + (c - '0');
      }
    } else {
      break;
    }
    cursor.Advance();
  }
  bool exponent_letter = false;
  int32_t exponent = 0;
  uint8_t c = UpperAscii(cursor.Peek(true));
  if (c == 'E' || c == 'D') {
    exponent_letter = true;
    cursor.Advance();
    bool exponent_negative = cursor.TakeSign(true);
    while (IsDigit(c = cursor.Peek(true))) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > kMaxExponent) {
        exponent = kMaxExponent;
      }
      cursor.Advance();
    }
    if (exponent_negative) {
      exponent = -exponent;
    }
  }
  uint8_t suffix = cursor.TakeSuffix(true);
  if (suffix == '%' || suffix == '&') {
    int64_t value = negative ? -static_cast<int64_t>(integer_value)
                             : static_cast<int64_t>(integer_value);
    bool fits = suffix == '%' ? value >= INT16_MIN && value <= INT16_MAX
                              : value >= INT32_MIN && value <= INT32_MAX;
    if (seen_point || exponent_letter || !any_digit || !fits) {
      RaiseError(error::kTypeMismatch);
    }
  }
  if (significant == 0) {
    return 0.0;  // no digit but zeros: +0 whatever the sign
  }
  for (int i = significant; i < kMantissaDigits; ++i) {
    m *= 10;
  }
  double magnitude =
      ScaleToDouble(m, exponent + point_shift - kMantissaDigits, engine);
  return negative ? -magnitude : magnitude;
}

}  // namespace

Extended PowerOfTen(int exponent) {
  int index = PowerIndex(exponent);
  if (index < 0) {
    RaiseError(error::kIllegalFunctionCall);
  }
  return kPowers[static_cast<std::size_t>(index)].value;
}

double ParseNumberBytes(std::span<const uint8_t> bytes,
                        ExtendedEngine& engine) {
  Cursor cursor(bytes);
  uint8_t c = 0;
  while ((c = cursor.At(cursor.place())) == ' ' || c == '\t' || c == '\n') {
    cursor.Advance();
  }
  if (c == '&') {
    return ParseRadix(cursor);
  }
  return ParseDecimal(cursor, engine);
}

}  // namespace zorvelin
