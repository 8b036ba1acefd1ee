// The software engine: extended arithmetic on a 64-bit significand and a
// 15-bit exponent in plain integers, rounding to nearest with ties to even and
// underflowing gradually, bit for bit as the coprocessor does it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "numbers/extended_format.h"
#include "numbers/number.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

using extended::kBias;
using extended::kExponentMask;
using extended::kIntegerBit;
using extended::kSignBit;
using Wide = extended::Uint128;

// A binary format to round into. Exponents are those of the leading bit.
// The stored forms of Double and Single follow from them: a sign, the
// exponent biased by its largest value, and the fraction below a hidden bit.
struct Format {
  int precision;
  int32_t min_exponent;
  int32_t max_exponent;

  constexpr int fraction_bits() const { return precision - 1; }
  constexpr int bias() const { return max_exponent; }
  constexpr int exponent_bits() const {
    return std::bit_width(static_cast<uint32_t>(2 * max_exponent + 1));
  }
  constexpr int total_bits() const { return precision + exponent_bits(); }
};
constexpr Format kExtendedFormat{64, -16382, 16383};
constexpr Format kDoubleFormat{53, -1022, 1023};
constexpr Format kSingleFormat{24, -126, 127};
static_assert(kDoubleFormat.total_bits() == 64 &&
              kSingleFormat.total_bits() == 32);

enum class Kind : uint8_t { kZero, kFinite, kInfinity, kInvalid };

// A value taken apart: magnitude = significand * 2^exponent.
struct Unpacked {
  Kind kind = Kind::kZero;
  bool negative = false;
  uint64_t significand = 0;
  int32_t exponent = 0;
};

Unpacked Unpack(Extended x) {
  Unpacked u;
  u.negative = extended::IsNegative(x);
  int biased = extended::BiasedExponent(x);
  if (extended::IsNan(x) || extended::IsUnsupported(x)) {
    u.kind = Kind::kInvalid;
  } else if (biased == kExponentMask) {
    u.kind = Kind::kInfinity;
  } else if (x.significand == 0) {
    u.kind = Kind::kZero;
  } else {
    // Denormals (and pseudo-denormals, whose integer bit is set) have the
    // weight of the smallest normal exponent.
    u.kind = Kind::kFinite;
    u.significand = x.significand;
    u.exponent = std::max(biased, 1) - kBias - 63;
  }
  return u;
}

int BitLength(Wide value) {
  uint64_t high = static_cast<uint64_t>(value >> 64);
  if (high != 0) {
    return 128 - std::countl_zero(high);
  }
  return 64 - std::countl_zero(static_cast<uint64_t>(value));
}

// A rounded result: magnitude = significand * 2^exponent, significand below
// 2^precision; zero when the value vanished.
struct Rounded {
  uint64_t significand = 0;
  int32_t exponent = 0;
  bool overflow = false;
};

// Rounds wide * 2^exponent into `format`, to nearest with ties to even.
// `sticky` says that the exact value lies strictly above that, by less than
// one unit of `wide`; the callers leave at least two guard bits below the
// rounding place whenever they set it.
Rounded RoundInto(Format format, Wide wide, int32_t exponent, bool sticky) {
  int32_t leading = exponent + BitLength(wide) - 1;
  int32_t unit =
      std::max(leading, format.min_exponent) - (format.precision - 1);
  int32_t shift = unit - exponent;
  Wide kept = 0;
  if (shift <= 0) {
    kept = wide << -shift;
  } else if (shift <= 128) {
    Wide half = Wide{1} << (shift - 1);
    Wide remainder = shift == 128 ? wide : wide & ((half << 1) - 1);
    kept = shift == 128 ? 0 : wide >> shift;
    bool up =
        remainder > half || (remainder == half && (sticky || (kept & 1) != 0));
    if (up) {
      ++kept;
    }
  }  // Beyond 128 places the value is below half the smallest unit.
  if (kept == Wide{1} << format.precision) {
    kept >>= 1;
    ++unit;
  }
  Rounded r;
  r.significand = static_cast<uint64_t>(kept);
  r.exponent = unit;
  r.overflow = kept != 0 && unit + BitLength(kept) - 1 > format.max_exponent;
  return r;
}

Extended PackExtended(bool negative, Rounded r) {
  uint16_t sign = negative ? kSignBit : 0;
  if (r.significand == 0) {
    return Extended{0, sign};
  }
  if ((r.significand & kIntegerBit) == 0) {
    return Extended{r.significand, sign};  // denormal
  }
  return Extended{r.significand,
                  static_cast<uint16_t>(sign | (r.exponent + 63 + kBias))};
}

Extended RoundExtended(bool negative, Wide wide, int32_t exponent,
                       bool sticky) {
  Rounded r = RoundInto(kExtendedFormat, wide, exponent, sticky);
  if (r.overflow) {
    RaiseError(error::kOverflow);
  }
  return PackExtended(negative, r);
}

Extended Infinity(bool negative) {
  return Extended{kIntegerBit,
                  static_cast<uint16_t>((negative ? kSignBit : 0) | 0x7FFF)};
}

// The bits of a Double or Single, rounded from a finite value.
uint64_t PackBinary(bool negative, Rounded r, Format format) {
  int fraction_bits = format.fraction_bits();
  int bias = format.bias();
  int total_bits = format.total_bits();
  uint64_t sign = negative ? uint64_t{1} << (total_bits - 1) : 0;
  uint64_t hidden = uint64_t{1} << fraction_bits;
  if (r.significand < hidden) {
    return sign | r.significand;  // subnormal or zero
  }
  uint64_t biased = static_cast<uint64_t>(r.exponent + fraction_bits + bias);
  return sign | (biased << fraction_bits) | (r.significand & (hidden - 1));
}

// An exact widening from the bits of a Double or Single.
Extended Widen(uint64_t bits, Format format) {
  int fraction_bits = format.fraction_bits();
  int exponent_bits = format.exponent_bits();
  int total_bits = format.total_bits();
  bool negative = (bits >> (total_bits - 1)) & 1;
  uint16_t sign = negative ? kSignBit : 0;
  uint64_t max_biased = (uint64_t{1} << exponent_bits) - 1;
  int bias = format.bias();
  uint64_t biased = (bits >> fraction_bits) & max_biased;
  uint64_t fraction = bits & ((uint64_t{1} << fraction_bits) - 1);
  if (biased == max_biased) {
    if (fraction == 0) {
      return Infinity(negative);
    }
    // A NaN arrives quiet, its payload kept in the upper fraction bits.
    return Extended{
        kIntegerBit | (uint64_t{1} << 62) | (fraction << (63 - fraction_bits)),
        static_cast<uint16_t>(sign | 0x7FFF)};
  }
  if (biased == 0 && fraction == 0) {
    return Extended{0, sign};
  }
  uint64_t significand =
      biased == 0 ? fraction : fraction | (uint64_t{1} << fraction_bits);
  int32_t exponent = static_cast<int32_t>(std::max<uint64_t>(biased, 1)) -
                     bias - fraction_bits;
  int shift = std::countl_zero(significand);
  return Extended{
      significand << shift,
      static_cast<uint16_t>(sign | (exponent - shift + 63 + kBias))};
}

class SoftwareEngine final : public ExtendedEngine {
 public:
  Extended FromDouble(double value) override {
    return Widen(std::bit_cast<uint64_t>(value), kDoubleFormat);
  }

  Extended FromSingle(float value) override {
    return Widen(std::bit_cast<uint32_t>(value), kSingleFormat);
  }

  Extended FromInteger(int64_t value) override {
    if (value == 0) {
      return Extended{};
    }
    bool negative = value < 0;
    uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value)
                                  : static_cast<uint64_t>(value);
    int shift = std::countl_zero(magnitude);
    return Extended{magnitude << shift,
                    static_cast<uint16_t>((negative ? kSignBit : 0) |
                                          (63 - shift + kBias))};
  }

  Extended Add(Extended a, Extended b) override {
    return AddSigned(Unpack(a), Unpack(b));
  }

  Extended Subtract(Extended a, Extended b) override {
    Unpacked ub = Unpack(b);
    ub.negative = !ub.negative;
    return AddSigned(Unpack(a), ub);
  }

  Extended Multiply(Extended a, Extended b) override {
    Unpacked ua = Unpack(a);
    Unpacked ub = Unpack(b);
    RejectInvalid(ua, ub);
    bool negative = ua.negative != ub.negative;
    if (ua.kind == Kind::kInfinity || ub.kind == Kind::kInfinity) {
      if (ua.kind == Kind::kZero || ub.kind == Kind::kZero) {
        RaiseError(error::kOverflow);  // infinity times zero is invalid
      }
      return Infinity(negative);
    }
    if (ua.kind == Kind::kZero || ub.kind == Kind::kZero) {
      return Extended{0, static_cast<uint16_t>(negative ? kSignBit : 0)};
    }
    Wide product = Wide{ua.significand} * ub.significand;
    return RoundExtended(negative, product, ua.exponent + ub.exponent, false);
  }

  double ToDouble(Extended value) override {
    Unpacked u = Unpack(value);
    return std::bit_cast<double>(Narrow(u, kDoubleFormat));
  }

  float ToSingle(Extended value) override {
    Unpacked u = Unpack(value);
    return std::bit_cast<float>(
        static_cast<uint32_t>(Narrow(u, kSingleFormat)));
  }

  int16_t RoundToInteger(Extended value) override {
    Unpacked u = Unpack(value);
    if (u.kind == Kind::kInvalid || u.kind == Kind::kInfinity) {
      RaiseError(error::kOverflow);
    }
    if (u.kind == Kind::kZero) {
      return 0;
    }
    uint64_t magnitude = 0;
    if (u.exponent >= 0) {
      if (64 - std::countl_zero(u.significand) + u.exponent > 16) {
        RaiseError(error::kOverflow);  // 2^16 or more
      }
      magnitude = u.significand << u.exponent;
    } else if (u.exponent >= -64) {
      int shift = -u.exponent;
      Wide wide = u.significand;
      Wide half = Wide{1} << (shift - 1);
      Wide remainder = wide & ((half << 1) - 1);
      magnitude = static_cast<uint64_t>(wide >> shift);
      if (remainder > half || (remainder == half && (magnitude & 1) != 0)) {
        ++magnitude;
      }
    }  // Below 2^-64 times a 64-bit significand the value is under one half.
    int64_t result = u.negative ? -static_cast<int64_t>(magnitude)
                                : static_cast<int64_t>(magnitude);
    if (result < INT16_MIN || result > INT16_MAX) {
      RaiseError(error::kOverflow);
    }
    return static_cast<int16_t>(result);
  }

  Ordering Compare(Extended a, Extended b) override {
    Unpacked ua = Unpack(a);
    Unpacked ub = Unpack(b);
    RejectInvalid(ua, ub);
    int sa = Signum(ua);
    int sb = Signum(ub);
    if (sa != sb) {
      return sa < sb ? Ordering::kLess : Ordering::kGreater;
    }
    if (sa == 0) {
      return Ordering::kEqual;
    }
    int magnitude = CompareMagnitudes(ua, ub);
    if (sa < 0) {
      magnitude = -magnitude;
    }
    return magnitude < 0   ? Ordering::kLess
           : magnitude > 0 ? Ordering::kGreater
                           : Ordering::kEqual;
  }

 private:
  static void RejectInvalid(const Unpacked& a, const Unpacked& b) {
    if (a.kind == Kind::kInvalid || b.kind == Kind::kInvalid) {
      RaiseError(error::kOverflow);
    }
  }

  static int Signum(const Unpacked& u) {
    if (u.kind == Kind::kZero) {
      return 0;
    }
    return u.negative ? -1 : 1;
  }

  // -1, 0 or 1 as |a| is below, equal to or above |b|; both nonzero.
  static int CompareMagnitudes(const Unpacked& a, const Unpacked& b) {
    if (a.kind == Kind::kInfinity || b.kind == Kind::kInfinity) {
      return (a.kind == Kind::kInfinity) - (b.kind == Kind::kInfinity);
    }
    int shift_a = std::countl_zero(a.significand);
    int shift_b = std::countl_zero(b.significand);
    int32_t leading_a = a.exponent - shift_a;
    int32_t leading_b = b.exponent - shift_b;
    if (leading_a != leading_b) {
      return leading_a < leading_b ? -1 : 1;
    }
    uint64_t sig_a = a.significand << shift_a;
    uint64_t sig_b = b.significand << shift_b;
    return (sig_a > sig_b) - (sig_a < sig_b);
  }

  static Extended AddSigned(Unpacked a, Unpacked b) {
    RejectInvalid(a, b);
    if (a.kind == Kind::kInfinity || b.kind == Kind::kInfinity) {
      if (a.kind == Kind::kInfinity && b.kind == Kind::kInfinity &&
          a.negative != b.negative) {
        RaiseError(error::kOverflow);  // infinity less infinity is invalid
      }
      return Infinity(a.kind == Kind::kInfinity ? a.negative : b.negative);
    }
    if (a.kind == Kind::kZero && b.kind == Kind::kZero) {
      // Rounding to nearest, a sum of zeros is negative only when both are.
      return Extended{
          0, static_cast<uint16_t>(a.negative && b.negative ? kSignBit : 0)};
    }
    if (a.kind == Kind::kZero) {
      return RoundExtended(b.negative, b.significand, b.exponent, false);
    }
    if (b.kind == Kind::kZero) {
      return RoundExtended(a.negative, a.significand, a.exponent, false);
    }
    if (CompareMagnitudes(a, b) < 0) {
      std::swap(a, b);
    }
    // Both significands normalised and placed with the larger one's leading
    // bit at 126, leaving a carry bit above and 63 guard bits below.
    int shift_a = std::countl_zero(a.significand);
    int shift_b = std::countl_zero(b.significand);
    int32_t exponent = a.exponent - shift_a - 63;
    int32_t distance = (a.exponent - shift_a) - (b.exponent - shift_b);
    Wide big = Wide{a.significand << shift_a} << 63;
    Wide small = Wide{b.significand << shift_b} << 63;
    bool sticky = false;
    if (distance >= 127) {
      small = 0;
      sticky = true;
    } else if (distance > 0) {
      sticky = (small & ((Wide{1} << distance) - 1)) != 0;
      small >>= distance;
    }
    Wide sum = 0;
    if (a.negative == b.negative) {
      sum = big + small;
    } else {
      // The dropped part of the smaller operand lowers the difference by a
      // fraction of its last unit: one unit less, with that fraction back.
      sum = big - small - (sticky ? 1 : 0);
      if (sum == 0 && !sticky) {
        return Extended{};  // exact cancellation gives +0
      }
    }
    return RoundExtended(a.negative, sum, exponent, sticky);
  }

  static uint64_t Narrow(const Unpacked& u, Format format) {
    uint64_t sign = u.negative ? uint64_t{1} << (format.total_bits() - 1) : 0;
    uint64_t all_ones_exponent = static_cast<uint64_t>((format.bias() << 1) | 1)
                                 << format.fraction_bits();
    switch (u.kind) {
      case Kind::kInvalid:
        RaiseError(error::kOverflow);
      case Kind::kZero:
        return sign;
      case Kind::kInfinity:
        return sign | all_ones_exponent;
      case Kind::kFinite:
        break;
    }
    Rounded r = RoundInto(format, u.significand, u.exponent, false);
    if (r.overflow) {
      RaiseError(error::kOverflow);
    }
    return PackBinary(u.negative, r, format);
  }
};

}  // namespace

std::unique_ptr<ExtendedEngine> MakeSoftwareEngine() {
  return std::make_unique<SoftwareEngine>();
}

}  // namespace zorvelin
