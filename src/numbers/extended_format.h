// The layout of an extended value, shared by both engines: a 15-bit biased
// exponent, an explicit integer bit and the encodings that count as NaN or as
// formats the 80387 and later no longer accept.
#ifndef ZORVELIN_NUMBERS_EXTENDED_FORMAT_H_
#define ZORVELIN_NUMBERS_EXTENDED_FORMAT_H_

#include <cstdint>

#include "numbers/number.h"

namespace zorvelin::extended {

// Products of two 64-bit significands need 128 bits; the compilers' own type
// does it, named through __extension__ since ISO C++ has none.
__extension__ typedef unsigned __int128 Uint128;

inline constexpr int kBias = 16383;
inline constexpr uint16_t kExponentMask = 0x7FFF;
inline constexpr uint16_t kSignBit = 0x8000;
inline constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

inline bool IsNegative(Extended x) { return (x.sign_exponent & kSignBit) != 0; }
inline int BiasedExponent(Extended x) {
  return x.sign_exponent & kExponentMask;
}

// A NaN proper: all-ones exponent, the integer bit set and some fraction bit.
// No operation of the program can make one (an invalid operation raises
// error `kOverflow` instead), so an operation handed one treats it as invalid
// too.
inline bool IsNan(Extended x) {
  return BiasedExponent(x) == kExponentMask && (x.significand & kIntegerBit) &&
         (x.significand & ~kIntegerBit) != 0;
}

// Unnormals, pseudo-infinities and pseudo-NaNs: a nonzero exponent without
// the integer bit. The 80387 rejects them as invalid operands.
inline bool IsUnsupported(Extended x) {
  return BiasedExponent(x) != 0 && (x.significand & kIntegerBit) == 0;
}

}  // namespace zorvelin::extended

#endif  // ZORVELIN_NUMBERS_EXTENDED_FORMAT_H_
