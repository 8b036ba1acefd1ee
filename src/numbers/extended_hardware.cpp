// The hardware engine: extended arithmetic on the x87 unit's own 80-bit type,
// its precision control set to 64 bits and its rounding to nearest, each
// operation's exception flags read back and turned into the program's errors.
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>

#include "numbers/extended_format.h"
#include "numbers/number.h"
#include "runtime/error.h"

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
#define ZORVELIN_HAS_X87 1
#include <fpu_control.h>

#include <cfenv>
#include <cmath>
#else
#define ZORVELIN_HAS_X87 0
#endif

namespace zorvelin {

#if ZORVELIN_HAS_X87
namespace {

// Pins a value to memory so that the compiler neither folds the arithmetic
// around it nor moves it across the flag tests: the empty statement may read
// and write all memory, which orders it against the library's flag calls.
template <typename T>
inline void Pin(T& value) {
  asm volatile("" : "+m"(value) : : "memory");
}

long double ToNative(Extended x) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &x.significand, 8);
  std::memcpy(bytes + 8, &x.sign_exponent, 2);
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

Extended FromNative(long double value) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof value);
  Extended x;
  std::memcpy(&x.significand, bytes, 8);
  std::memcpy(&x.sign_exponent, bytes + 8, 2);
  return x;
}

// The coprocessor's masked responses stand in for the program's traps: an
// invalid operation or an overflow is `kOverflow`, a zero divide
// `kDivisionByZero`. Underflow, denormal operands and inexact results pass.
constexpr int kTrapped = FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO;

// Clears the trapped flags before an operation. They are clear nearly
// always, and reading them is far cheaper than rewriting the environment.
void ClearFlags() {
  if (std::fetestexcept(kTrapped) != 0) {
    std::feclearexcept(kTrapped);
  }
}

void RaiseForFlags() {
  int flags = std::fetestexcept(kTrapped);
  if (flags != 0) {
    std::feclearexcept(kTrapped);
  }
  if (flags & FE_DIVBYZERO) {
    RaiseError(error::kDivisionByZero);
  }
  if (flags & (FE_INVALID | FE_OVERFLOW)) {
    RaiseError(error::kOverflow);
  }
}

// A quiet NaN passes most x87 operations without a flag; no value of the
// program is ever one, so here it is invalid as it is in the software engine.
void RejectNan(Extended x) {
  if (extended::IsNan(x)) {
    RaiseError(error::kOverflow);
  }
}

// One operation between fences: its operands are in place before the flags
// are cleared, and its result is there before they are read.
template <typename Operation>
auto Fenced(Extended a, Extended b, Operation operation) {
  RejectNan(a);
  RejectNan(b);
  long double x = ToNative(a);
  long double y = ToNative(b);
  ClearFlags();
  Pin(x);
  Pin(y);
  auto r = operation(x, y);
  Pin(r);
  RaiseForFlags();
  return r;
}

template <typename Operation>
Extended Arithmetic(Extended a, Extended b, Operation operation) {
  return FromNative(Fenced(a, b, operation));
}

// A rounding store (to Double, Single or a whole number), fenced likewise.
template <typename Operation>
auto Convert(Extended value, Operation operation) {
  RejectNan(value);
  long double x = ToNative(value);
  ClearFlags();
  Pin(x);
  auto r = operation(x);
  Pin(r);
  RaiseForFlags();
  return r;
}

// Every Double, Single and 64-bit integer has an exact extended value; the
// widening raises nothing, so it needs no flags around it.
template <typename T>
Extended Widen(T value) {
  Pin(value);
  long double r = static_cast<long double>(value);
  Pin(r);
  return FromNative(r);
}

class HardwareEngine final : public ExtendedEngine {
 public:
  HardwareEngine() {
    // Precision control to 64 bits, rounding to nearest, every exception
    // masked so that the flags, not signals, report them.
    fpu_control_t control;
    _FPU_GETCW(control);
    control &= ~(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE | _FPU_RC_ZERO);
    control |= _FPU_EXTENDED | _FPU_RC_NEAREST | _FPU_MASK_IM | _FPU_MASK_DM |
               _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
    _FPU_SETCW(control);
    std::fesetround(FE_TONEAREST);
  }

  Extended FromDouble(double value) override { return Widen(value); }
  Extended FromSingle(float value) override { return Widen(value); }
  Extended FromInteger(int64_t value) override { return Widen(value); }

  Extended Add(Extended a, Extended b) override {
    return Arithmetic(a, b, [](long double x, long double y) { return x + y; });
  }

  Extended Subtract(Extended a, Extended b) override {
    return Arithmetic(a, b, [](long double x, long double y) { return x - y; });
  }

  Extended Multiply(Extended a, Extended b) override {
    return Arithmetic(a, b, [](long double x, long double y) { return x * y; });
  }

  double ToDouble(Extended value) override {
    return Convert(value, [](long double x) { return static_cast<double>(x); });
  }

  float ToSingle(Extended value) override {
    return Convert(value, [](long double x) { return static_cast<float>(x); });
  }

  int16_t RoundToInteger(Extended value) override {
    long double r = Convert(value, [](long double x) { return std::rint(x); });
    // An infinity stays one; it fails the range test like any large value.
    if (!(r >= -32768.0L && r <= 32767.0L)) {
      RaiseError(error::kOverflow);
    }
    return static_cast<int16_t>(r);
  }

  Ordering Compare(Extended a, Extended b) override {
    return Fenced(a, b, [](long double x, long double y) {
      return x < y    ? Ordering::kLess
             : x == y ? Ordering::kEqual
                      : Ordering::kGreater;
    });
  }
};

}  // namespace

std::unique_ptr<ExtendedEngine> MakeHardwareEngine() {
  return std::make_unique<HardwareEngine>();
}

#else

std::unique_ptr<ExtendedEngine> MakeHardwareEngine() { return nullptr; }

#endif

}  // namespace zorvelin
