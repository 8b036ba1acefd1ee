// MPFR as the exact reference for the number tests: an owned MPFR value, the
// exact loading of an extended-format value into one, and rounding as a
// binary format rounds.
#ifndef ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_
#define ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_

#include <mpfr.h>

#include "numbers/number.h"

namespace zorvelin::reference {

class Mpfr {
 public:
  explicit Mpfr(mpfr_prec_t precision) { mpfr_init2(value_, precision); }
  ~Mpfr() { mpfr_clear(value_); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  mpfr_ptr get() { return value_; }

 private:
  mpfr_t value_;
};

static_assert(sizeof(unsigned long) == 8, "MPFR takes 64-bit significands");

// Loads a finite extended value exactly, subnormals and sign included.
inline void Load(mpfr_ptr out, Extended x) {
  constexpr int kBias = 16383;
  int biased = x.sign_exponent & 0x7FFF;
  mpfr_set_ui_2exp(out, x.significand, (biased == 0 ? 1 : biased) - kBias - 63,
                   MPFR_RNDN);
  if (x.sign_exponent & 0x8000) {
    mpfr_neg(out, out, MPFR_RNDN);
  }
}

// Rounds `exact` as a binary format with `precision` bits and the given
// normal exponent range does, gradual underflow included; false on overflow.
inline bool RoundLike(mpfr_ptr out, mpfr_ptr exact, int precision,
                      long min_exponent, long max_exponent) {
  mpfr_exp_t old_min = mpfr_get_emin();
  mpfr_exp_t old_max = mpfr_get_emax();
  // MPFR's exponents are those of 0.1xxx, one above the leading bit's.
  mpfr_set_prec(out, precision);
  int ternary = mpfr_set(out, exact, MPFR_RNDN);
  mpfr_set_emin(min_exponent - precision + 2);
  mpfr_set_emax(max_exponent + 1);
  ternary = mpfr_check_range(out, ternary, MPFR_RNDN);
  mpfr_subnormalize(out, ternary, MPFR_RNDN);
  bool overflow = mpfr_inf_p(out) != 0;
  mpfr_set_emin(old_min);
  mpfr_set_emax(old_max);
  return !overflow;
}

}  // namespace zorvelin::reference

#endif  // ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_
