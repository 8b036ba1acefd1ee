// Note values as exact fractions of a whole note, and the speaker's time
// of a value at a tempo: shared by the score's MIDI export and the import,
// so that what one writes the other reads back to the same value.
#ifndef ZORVELIN_SOUND_NOTE_VALUE_H_
#define ZORVELIN_SOUND_NOTE_VALUE_H_

#include <cstdint>
#include <numeric>

#include "sound/music.h"

namespace zorvelin {

// Sums of 1/1 to 1/64 with dots need denominators up to the least common
// multiple of 1 to 64 (about 1.3e27), beyond 64 bits.
__extension__ typedef __int128 WideInt;

// A non-negative fraction kept in lowest terms.
struct Fraction {
  WideInt num = 0;
  WideInt den = 1;

  static Fraction Of(WideInt num, WideInt den) {
    const WideInt divisor = Gcd(num, den);
    return {num / divisor, den / divisor};
  }
  Fraction operator+(const Fraction& other) const {
    const WideInt divisor = Gcd(den, other.den);
    return Of(num * (other.den / divisor) + other.num * (den / divisor),
              den / divisor * other.den);
  }
  // The nearest whole number to this fraction times `scale` (no fraction
  // of a whole note times 7680 lies halfway, as 7680 holds every power of
  // two a length 1 to 64 with dots has).
  int64_t Round(int64_t scale) const {
    // The whole part apart, so that a long song's sum times `scale` cannot
    // overflow.
    const WideInt whole = num / den;
    const WideInt part = num % den * scale;
    return static_cast<int64_t>(whole * scale + (2 * part + den) / (2 * den));
  }
  double ToDouble() const {
    return static_cast<double>(num) / static_cast<double>(den);
  }
  friend bool operator==(const Fraction&, const Fraction&) = default;

 private:
  static WideInt Gcd(WideInt a, WideInt b) {
    while (b != 0) {
      const WideInt r = a % b;
      a = b;
      b = r;
    }
    return a == 0 ? 1 : a;
  }
};

// Dots past this many add, all of them together, less than an eighth of a
// tick of the score's 1920 to the quarter to any value, and are not
// counted: the fractions stay within their 128 bits however many dots a
// music string writes.
inline constexpr int kCountedDots = 16;

// The value of length `length` (1/length of a whole note) with `dots` dots,
// each adding half of what the one before added.
inline Fraction NoteValue(int length, int dots) {
  dots = dots < kCountedDots ? dots : kCountedDots;
  const WideInt pieces = (WideInt{1} << (dots + 1)) - 1;
  return Fraction::Of(pieces, WideInt{length} << dots);
}

// The duration units of that value at tempo `tempo` as the interpreter
// counts them (96000 div (tempo x length), each dot adding half of the
// last addition, rounded down).
inline uint32_t ValueUnits(int tempo, int length, int dots) {
  uint32_t units = 96000u / static_cast<uint32_t>(tempo * length);
  uint32_t add = units;
  for (int i = 0; i < dots; ++i) {
    add /= 2;
    units += add;
  }
  return units;
}

// The timer ticks the tone generator sounds `units` for: one and a half a
// unit, rounded down, at most 65535.
inline uint32_t UnitTicks(uint32_t units) {
  const uint32_t ticks = units + units / 2;
  return ticks > 0xFFFF ? 0xFFFF : ticks;
}

// The ticks a note of `units` sounds and the ticks of its gap after, as
// the interpreter splits it by articulation; a rest sounds nothing for
// all of its units, given as the gap.
struct SplitTicks {
  uint32_t sound = 0;
  uint32_t gap = 0;
  uint32_t total() const { return sound + gap; }
};
inline SplitTicks NoteTicks(uint32_t units, Articulation articulation,
                            bool rest) {
  if (rest) {
    return {0, UnitTicks(units)};
  }
  uint32_t sound = units;
  uint32_t gap = 0;
  switch (articulation) {
    case Articulation::kNormal:
      sound = 7 * units / 8;
      gap = units / 8;
      break;
    case Articulation::kStaccato:
      sound = 3 * units / 4;
      gap = units / 4;
      break;
    case Articulation::kLegato:
      break;
  }
  if (sound == 0) {
    sound = 1;
  }
  return {UnitTicks(sound), UnitTicks(gap)};
}

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_NOTE_VALUE_H_
