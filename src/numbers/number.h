// Numbers of the note sequencer: number texts read as Doubles, values kept as
// Singles, positions as 16-bit integers, all in one floating-point environment
// that rounds to nearest-even and carries a 64-bit significand until a store.
#ifndef ZORVELIN_NUMBERS_NUMBER_H_
#define ZORVELIN_NUMBERS_NUMBER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "runtime/string_space.h"

namespace zorvelin {

// An intermediate value in extended format: sign, 15-bit biased exponent and
// 64-bit significand with its explicit integer bit, as the 8087 held it.
struct Extended {
  uint64_t significand = 0;
  uint16_t sign_exponent = 0;  // bit 15 sign, bits 0-14 biased exponent
  friend bool operator==(const Extended&, const Extended&) = default;
};

enum class Ordering : int8_t { kLess = -1, kEqual = 0, kGreater = 1 };

// The arithmetic of extended values. Two engines give the same bits: the
// platform's 80-bit type where it has one, and our own software engine.
// Every rounding is to nearest, ties to even; underflow is gradual and
// silent. A NaN or an encoding without its integer bit is an invalid operand
// (error `kOverflow`) everywhere, comparison included; infinities are never
// made, since overflow raises, but pass through as IEEE arithmetic has them.
class ExtendedEngine {
 public:
  virtual ~ExtendedEngine() = default;
  virtual Extended FromDouble(double value) = 0;          // exact
  virtual Extended FromSingle(float value) = 0;           // exact
  virtual Extended FromInteger(int64_t value) = 0;        // exact below 2^63
  virtual Extended Add(Extended a, Extended b) = 0;       // raises `kOverflow`
  virtual Extended Subtract(Extended a, Extended b) = 0;  // raises `kOverflow`
  virtual Extended Multiply(Extended a, Extended b) = 0;  // raises `kOverflow`
  virtual double ToDouble(Extended value) = 0;            // raises `kOverflow`
  virtual float ToSingle(Extended value) = 0;             // raises `kOverflow`
  virtual int16_t RoundToInteger(Extended value) = 0;     // raises `kOverflow`
  virtual Ordering Compare(Extended a, Extended b) = 0;
};

// The hardware engine is null on a platform without the 80-bit type. Making
// it sets the unit's precision to 64 bits and its rounding to nearest.
std::unique_ptr<ExtendedEngine> MakeHardwareEngine();
std::unique_ptr<ExtendedEngine> MakeSoftwareEngine();

// The power-of-ten table of the number reader: 10^1 to 10^7, 10^8 to 10^56 in
// steps of 8, 10^64 to 10^320 in steps of 64, and the reciprocals of all
// nineteen, each the exact power rounded to the nearest 64-bit significand.
// `exponent` must be one of these 38 powers.
Extended PowerOfTen(int exponent);

// The number reader over plain bytes: reads `bytes` as though a NUL followed
// them, doing its arithmetic in `engine`. Raises `kOverflow` or
// `kTypeMismatch`.
double ParseNumberBytes(std::span<const uint8_t> bytes, ExtendedEngine& engine);

// The number text form of a Single, 2 to 13 characters.
struct NumberText {
  std::array<char, 13> chars{};
  uint8_t length = 0;
  std::string_view view() const { return {chars.data(), length}; }
};
NumberText FormatNumberBytes(float value);

// The conversions that the note sequencer uses, over one engine.
class Numbers {
 public:
  // Uses the software engine when `software` is set (the environment holds
  // NO87) or the platform has no 80-bit type.
  Numbers(StringSpace& space, bool software);

  ExtendedEngine& engine() { return *engine_; }

  // Reads a number text; consumes `text` where it is an intermediate.
  // Raises `kOverflow` or `kTypeMismatch`.
  double ParseNumber(Text text);
  // Stores into a Single, rounding once; raises `kOverflow` at 2^128 - 2^103.
  float StoreSingle(Extended value);
  float StoreSingle(double value);
  // A parsed Double times a Single, formed with a 64-bit significand and
  // rounded once when stored.
  float StoreProduct(double value, float factor);
  int16_t RoundToInteger(Extended value);
  int16_t RoundToInteger(float value);
  float IntegerToSingle(int16_t value);
  // Single arithmetic as the sequencer writes it (pos + 1, b - a - 1).
  Extended Add(float a, float b);
  Extended Subtract(Extended a, float b);
  bool Equal(float a, float b);
  // The number text form of a Single, as a new intermediate.
  Text FormatNumber(float value);

 private:
  StringSpace& space_;
  std::unique_ptr<ExtendedEngine> engine_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_NUMBERS_NUMBER_H_
