// MPFR as the exact reference for the number tests: an owned MPFR value and
// the exact loading of an extended-format value into one.
#ifndef ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_
#define ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_

#include <mpfr.h>

#include "sequencer/number.h"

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

}  // namespace zorvelin::reference

#endif  // ZORVELIN_TESTS_SEQUENCER_MPFR_VALUE_H_
