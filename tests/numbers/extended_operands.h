// Operands for checking the extended engines against each other: values
// spread over the whole format and crowded at its rounding ties, edges and
// odd encodings, and the outcome of an operation as bits or an error code.
#ifndef ZORVELIN_TESTS_SEQUENCER_EXTENDED_OPERANDS_H_
#define ZORVELIN_TESTS_SEQUENCER_EXTENDED_OPERANDS_H_

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>

#include "numbers/number.h"
#include "runtime/error.h"

namespace zorvelin::operands {

inline constexpr uint16_t kNone = 0;
inline constexpr uint16_t kBias = 16383;
inline constexpr uint64_t kTop = uint64_t{1} << 63;

inline Extended Make(bool negative, int unbiased, uint64_t significand) {
  return Extended{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) |
                                                     (unbiased + kBias))};
}
inline Extended Raw(uint16_t sign_exponent, uint64_t significand) {
  return Extended{significand, sign_exponent};
}

inline std::string Show(Extended x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04X:%016llX", x.sign_exponent,
                static_cast<unsigned long long>(x.significand));
  return buffer;
}

// What an operation gave: the error it raised, or its result's bits.
struct Outcome {
  uint16_t error = kNone;
  uint64_t bits = 0;
  uint16_t high = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline std::string Show(const Outcome& o) {
  if (o.error != kNone) {
    return "error " + std::to_string(o.error);
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04X:%016llX", o.high,
                static_cast<unsigned long long>(o.bits));
  return buffer;
}

template <typename F>
inline Outcome Capture(F&& operation) {
  Outcome o;
  try {
    auto result = operation();
    using R = decltype(result);
    if constexpr (std::is_same_v<R, Extended>) {
      o.bits = result.significand;
      o.high = result.sign_exponent;
    } else if constexpr (std::is_same_v<R, double>) {
      o.bits = std::bit_cast<uint64_t>(result);
    } else if constexpr (std::is_same_v<R, float>) {
      o.bits = std::bit_cast<uint32_t>(result);
    } else if constexpr (std::is_same_v<R, Ordering>) {
      o.bits = static_cast<uint64_t>(static_cast<int64_t>(result));
    } else {
      o.bits = static_cast<uint64_t>(static_cast<int64_t>(result));
    }
  } catch (const RaisedError& e) {
    o.error = e.code();
  }
  return o;
}

// What running an operation on both engines found.
struct Tally {
  long long compared = 0;
  long long raised = 0;
  long long disagreements = 0;
};

// Runs `operation` on both engines for `count` operands from `operand`;
// `report(i, soft, hard, args)` hears the first five disagreements, and
// every one is counted.
template <typename Operand, typename F, typename Report>
Tally CompareEngines(long long count, ExtendedEngine& software,
                     ExtendedEngine& hardware, Operand&& operand, F&& operation,
                     Report&& report) {
  Tally tally;
  for (long long i = 0; i < count; ++i) {
    auto args = operand();
    Outcome soft = Capture([&] { return operation(software, args); });
    Outcome hard = Capture([&] { return operation(hardware, args); });
    ++tally.compared;
    tally.raised += soft.error != kNone;
    if (!(soft == hard) && ++tally.disagreements <= 5) {
      report(i, soft, hard, args);
    }
  }
  return tally;
}

inline Outcome Bits(Extended x) {
  return Outcome{kNone, x.significand, x.sign_exponent};
}
inline Outcome Bits(double d) {
  return Outcome{kNone, std::bit_cast<uint64_t>(d), 0};
}
inline Outcome Bits(float f) {
  return Outcome{kNone, std::bit_cast<uint32_t>(f), 0};
}
inline Outcome Int(int64_t v) {
  return Outcome{kNone, static_cast<uint64_t>(v), 0};
}
inline Outcome Error(uint16_t code) { return Outcome{code, 0, 0}; }

inline const Extended kOne = Make(false, 0, kTop);
inline const Extended kTwo = Make(false, 1, kTop);
inline const Extended kMaxExtended = Raw(0x7FFE, ~uint64_t{0});
inline const Extended kMinNormal = Raw(0x0001, kTop);
inline const Extended kMinDenormal = Raw(0x0000, 1);
inline const Extended kPlusZero = Raw(0x0000, 0);
inline const Extended kMinusZero = Raw(0x8000, 0);
inline const Extended kPlusInfinity = Raw(0x7FFF, kTop);
inline const Extended kQuietNan = Raw(0x7FFF, kTop | (kTop >> 1));
inline const Extended kUnnormal = Raw(0x4000, kTop >> 1);
inline const Extended kPseudoDenormal = Raw(0x0000, kTop | 5);

class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}

  uint64_t Next() { return rng_(); }
  int Below(int n) {
    return static_cast<int>(rng_() % static_cast<uint64_t>(n));
  }

  // A significand whose bits below `cut` sit at or near a rounding tie.
  uint64_t Tail(uint64_t significand, int cut) {
    uint64_t mask = (uint64_t{1} << cut) - 1;
    uint64_t half = uint64_t{1} << (cut - 1);
    uint64_t tails[] = {0, half, half - 1, half + 1, mask, Next() & mask};
    return (significand & ~mask) | tails[Below(6)];
  }

  Extended Value() {
    bool negative = Next() & 1;
    uint64_t sig = Next() | kTop;
    switch (Below(10)) {
      case 0:  // any bits at all
        return Raw(static_cast<uint16_t>(Next()), Next());
      case 1:  // anywhere in the range
        return Make(negative, Below(0x7FFE) + 1 - kBias, sig);
      case 2:  // around the Double range, near its rounding ties
        return Make(negative, Below(2120) - 1090, Tail(sig, 11 + Below(3)));
      case 3:  // around the Single range
        return Make(negative, Below(300) - 165, Tail(sig, 40 + Below(3)));
      case 4:  // denormals and the smallest normals
        return Raw(static_cast<uint16_t>((negative ? 0x8000 : 0) | Below(3)),
                   Next() >> Below(64));
      case 5:  // the top of the range
        return Make(negative, 16383 - Below(3), sig);
      case 6: {  // whole numbers and halves around the Integer range
        int magnitude_bits = 1 + Below(18);
        uint64_t units = (Next() >> (64 - magnitude_bits)) | 1;
        int halves = Below(3);
        int shift = std::countl_zero(units);
        return Make(negative, 63 - shift - halves, units << shift);
      }
      case 7: {  // few significant bits, where sums land on ties
        uint64_t few = (Next() >> Below(64)) | 1;
        int shift = std::countl_zero(few);
        return Make(negative, Below(200) - 100, few << shift);
      }
      case 8: {
        const Extended specials[] = {
            kPlusZero, kMinusZero,   kPlusInfinity, kQuietNan,
            kOne,      kMaxExtended, kMinDenormal,  kPseudoDenormal};
        Extended x = specials[Below(8)];
        if (negative) {
          x.sign_exponent ^= 0x8000;
        }
        return x;
      }
      default:  // ordinary magnitudes
        return Make(negative, Below(160) - 80, sig);
    }
  }

  // A second operand, often close to the first so that sums cancel, align
  // over a few places or compare equal.
  Extended Partner(Extended a) {
    switch (Below(4)) {
      case 0:
        return Value();
      case 1: {
        Extended b = a;
        if (Next() & 1) {
          b.sign_exponent ^= 0x8000;
        }
        return b;
      }
      default: {
        Extended b = a;
        int exponent = (a.sign_exponent & 0x7FFF) - Below(70);
        if (exponent < 1 || exponent > 0x7FFE) {
          return Value();
        }
        b.sign_exponent = static_cast<uint16_t>(
            ((a.sign_exponent & 0x8000) ^ ((Next() & 1) << 15)) | exponent);
        b.significand =
            Tail((a.significand ^ (Next() >> Below(64))) | kTop, 1 + Below(63));
        return b;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

inline double RandomDouble(Operands& ops) {
  switch (ops.Below(4)) {
    case 0:
      return std::bit_cast<double>(ops.Next());
    case 1:
      return std::bit_cast<double>(ops.Next() >> 12 |
                                   (ops.Next() & (uint64_t{1} << 63)));
    default:
      return std::ldexp(static_cast<double>(ops.Next() >> 11) * 0x1p-53,
                        ops.Below(200) - 100);
  }
}

inline float RandomSingle(Operands& ops) {
  if (ops.Below(2) == 0) {
    return std::bit_cast<float>(static_cast<uint32_t>(ops.Next()));
  }
  return std::ldexp(static_cast<float>(ops.Next() >> 40) * 0x1p-24f,
                    ops.Below(60) - 30);
}

}  // namespace zorvelin::operands

#endif  // ZORVELIN_TESTS_SEQUENCER_EXTENDED_OPERANDS_H_
