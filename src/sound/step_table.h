// The band-limited step of the speaker synthesis, tabulated at 2048
// sub-sample phases. The table is worked out by a program of the build
// (step_table_main.cpp), so that no run spends its start making it.
#ifndef ZORVELIN_SOUND_STEP_TABLE_H_
#define ZORVELIN_SOUND_STEP_TABLE_H_

namespace zorvelin {

// The step reaches from 15 samples before an edge to 16 after it.
inline constexpr int kStepHalfWidth = 15;
inline constexpr int kStepTaps = 2 * kStepHalfWidth + 2;
inline constexpr int kStepPhases = 2048;
// Each row has four zeros on either side of its taps, so that it can be
// read from any of four offsets to line up with groups of four samples.
inline constexpr int kStepPad = 4;
inline constexpr int kStepRowFloats = kStepPad + kStepTaps + kStepPad;

// Row p holds, for an edge at p / 2048 of a sample past sample n0, the
// differences S(n - t) - S(n - 1 - t) of the band-limited unit step S for
// the samples n = n0 - 15 ... n0 + 16, from index kStepPad on. Every row
// sums to 1 in float arithmetic's rounding, so steps add up to their full
// height and leave no DC behind.
extern const float kStepTable[kStepPhases][kStepRowFloats];

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_STEP_TABLE_H_
