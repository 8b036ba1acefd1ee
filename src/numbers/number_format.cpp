// The number writer: a Single as its number text, through an exact 16-digit
// decimal expansion rounded to seven digits and laid out in fixed or
// exponent form.
#include <array>
#include <bit>
#include <cstdint>

#include "numbers/extended_format.h"
#include "numbers/number.h"

namespace zorvelin {
namespace {

constexpr int kExpansionDigits = 16;
constexpr int kShownDigits = 7;
constexpr int kMaxFixedPlaces = 7;
constexpr uint64_t kTenTo15 = 1'000'000'000'000'000;
constexpr uint64_t kTenTo16 = 10'000'000'000'000'000;

constexpr uint64_t PowerOf(uint64_t base, int exponent) {
  uint64_t result = 1;
  for (int i = 0; i < exponent; ++i) {
    result *= base;
  }
  return result;
}

// A 192-bit unsigned integer, enough for a Single's significand times 5^61.
class Wide192 {
 public:
  explicit Wide192(uint64_t value) : limbs_{value, 0, 0} {}

  void Multiply(uint64_t factor) {
    extended::Uint128 carry = 0;
    for (uint64_t& limb : limbs_) {
      extended::Uint128 product =
          static_cast<extended::Uint128>(limb) * factor + carry;
      limb = static_cast<uint64_t>(product);
      carry = product >> 64;
    }
  }

  bool Bit(int place) const {
    return (limbs_[static_cast<std::size_t>(place / 64)] >> (place % 64)) & 1;
  }

  bool AnyBelow(int place) const {
    std::size_t whole = static_cast<std::size_t>(place / 64);
    for (std::size_t i = 0; i < whole; ++i) {
      if (limbs_[i] != 0) {
        return true;
      }
    }
    int part = place % 64;
    return part != 0 && (limbs_[whole] & ((uint64_t{1} << part) - 1)) != 0;
  }

  // The value shifted right by `places`, rounded to nearest with ties to
  // even; the caller knows the result fits in 64 bits.
  uint64_t ShiftRightRounded(int places) const {
    if (places >= 192) {
      return 0;  // a Single's expansion never lies this far down
    }
    std::size_t limb = static_cast<std::size_t>(places / 64);
    int bit = places % 64;
    uint64_t result = limbs_[limb] >> bit;
    if (bit != 0 && limb + 1 < limbs_.size()) {
      result |= limbs_[limb + 1] << (64 - bit);
    }
    if (places > 0 && Bit(places - 1) &&
        (AnyBelow(places - 1) || (result & 1) != 0)) {
      ++result;
    }
    return result;
  }

  uint64_t Low() const { return limbs_[0]; }

 private:
  std::array<uint64_t, 3> limbs_;
};

// round(m * 2^q * 10^t): the digits of m * 2^q as an integer scaled by 10^t.
uint64_t ScaledDigits(uint64_t m, int q, int t) {
  if (t >= 0) {
    Wide192 x(m);
    for (int left = t; left > 0; left -= 27) {
      x.Multiply(PowerOf(5, left < 27 ? left : 27));
    }
    int twos = q + t;
    if (twos >= 0) {
      return x.Low() << twos;  // small: the expansion has 16 digits
    }
    return x.ShiftRightRounded(-twos);
  }
  // Ten to a negative power only arises for magnitudes of 10^16 and more,
  // which a Single reaches only with a large positive q, so the numerator
  // m * 2^(q - j) is a whole number below 2^128.
  int j = -t;
  extended::Uint128 numerator = static_cast<extended::Uint128>(m) << (q - j);
  uint64_t divisor = PowerOf(5, j);
  uint64_t quotient = static_cast<uint64_t>(numerator / divisor);
  uint64_t remainder = static_cast<uint64_t>(numerator % divisor);
  // An odd divisor leaves no exact half.
  if (static_cast<extended::Uint128>(remainder) * 2 > divisor) {
    ++quotient;
  }
  return quotient;
}

// Writes `count` decimal digits of `digits` from the most significant.
char* WriteDigits(char* out, uint64_t digits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  return out + count;
}

}  // namespace

NumberText FormatNumberBytes(float value) {
  NumberText text;
  char* out = text.chars.data();
  uint32_t bits = std::bit_cast<uint32_t>(value);
  bool negative = (bits >> 31) != 0;
  uint32_t biased = (bits >> 23) & 0xFF;
  uint64_t m = bits & 0x7FFFFF;
  if (biased == 0 && m == 0) {
    text.chars[0] = ' ';
    text.chars[1] = '0';
    text.length = 2;
    return text;
  }
  if (biased != 0) {
    m |= 0x800000;
  }
  int q = (biased == 0 ? 1 : static_cast<int>(biased)) - 127 - 23;
  *out++ = negative ? '-' : ' ';

  // 0.d1...d16 x 10^E with d1 not 0. The first guess of E comes from the
  // binary exponent (log10 2 ~ 78913 / 2^18) and is corrected by the digits.
  int leading = q + 63 - std::countl_zero(m);
  int e = ((leading * 78913) >> 18) + 1;
  uint64_t digits = 0;
  while (true) {
    digits = ScaledDigits(m, q, kExpansionDigits - e);
    if (digits >= kTenTo16) {
      ++e;
    } else if (digits < kTenTo15) {
      --e;
    } else {
      break;
    }
  }
  int n = kExpansionDigits;
  int x = e - n;  // the power of ten of the last digit
  while (digits % 10 == 0) {
    digits /= 10;
    --n;
    ++x;
  }
  if (n > kShownDigits) {
    uint64_t dropped = PowerOf(10, n - kShownDigits);
    bool up = digits / (dropped / 10) % 10 >= 5;  // the eighth digit
    digits /= dropped;
    if (up) {
      ++digits;  // 9999999 carries into 10000000, one digit 1 below
    }
    x += n - kShownDigits;
    n = kShownDigits;
    if (digits == PowerOf(10, kShownDigits)) {
      ++n;
    }
    while (digits % 10 == 0) {
      digits /= 10;
      --n;
      ++x;
    }
  }

  int point = x + n;  // digits before the decimal point
  if (x > kMaxFixedPlaces || x < -kMaxFixedPlaces || point > kMaxFixedPlaces) {
    int power = point - 1;
    out = WriteDigits(out, digits / PowerOf(10, n - 1), 1);
    if (n > 1) {
      *out++ = '.';
      out = WriteDigits(out, digits % PowerOf(10, n - 1), n - 1);
    }
    *out++ = 'E';
    *out++ = power < 0 ? '-' : '+';
    int magnitude = power < 0 ? -power : power;
    out = WriteDigits(out, static_cast<uint64_t>(magnitude),
                      magnitude >= 100 ? 3 : 2);
  } else if (point >= 1) {
    if (x >= 0) {
      out = WriteDigits(out, digits, n);
      for (int i = 0; i < x; ++i) {
        *out++ = '0';
      }
    } else {
      uint64_t split = PowerOf(10, n - point);
      out = WriteDigits(out, digits / split, point);
      *out++ = '.';
      out = WriteDigits(out, digits % split, n - point);
    }
  } else {
    *out++ = '.';
    for (int i = 0; i < -point; ++i) {
      *out++ = '0';
    }
    out = WriteDigits(out, digits, n);
  }
  text.length = static_cast<uint8_t>(out - text.chars.data());
  return text;
}

}  // namespace zorvelin
