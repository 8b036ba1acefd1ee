// The cycles a real sound server missed, found in its monitor's recording
// and taken out of it, so that the sound tests judge the program's notes
// apart from a server (or a client thread) that a busy machine held up.
#ifndef ZORVELIN_TESTS_E2E_SERVER_DROPOUTS_H_
#define ZORVELIN_TESTS_E2E_SERVER_DROPOUTS_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "wav_analysis.h"

namespace zorvelin::testing {

// A server that misses a cycle (its client's thread late on a loaded
// machine) plays one quantum of digital silence where the program's stream
// had nothing ready, and the stream goes on where it was: the tune is
// delayed, nothing of it is lost. Inside a note that shows as a run of exact
// zeros cut into the full wave on both sides, which no tone has (a square
// wave at this level crosses zero within a sample): such runs are taken out
// of `wav`, and their number returned. Between notes it shows as the next
// note coming whole quanta late, which the tests count themselves.
inline int SpliceOutDropouts(Wav& wav) {
  double peak = 0;
  for (double sample : wav.samples) {
    peak = std::max(peak, std::abs(sample));
  }
  const double loud = 0.25 * peak;
  constexpr std::size_t kShortestDropout = 32;
  std::vector<double> kept;
  kept.reserve(wav.samples.size());
  int dropouts = 0;
  std::size_t i = 0;
  while (i < wav.samples.size()) {
    std::size_t end = i;
    while (end < wav.samples.size() && wav.samples[end] == 0.0) {
      ++end;
    }
    // The cut may fall on an edge of the wave, so the full level is looked
    // for within a few samples on each side.
    constexpr std::size_t kNear = 4;
    auto loud_near = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to && k < wav.samples.size(); ++k) {
        if (std::abs(wav.samples[k]) > loud) {
          return true;
        }
      }
      return false;
    };
    if (end - i >= kShortestDropout && i >= kNear && end < wav.samples.size() &&
        loud_near(i - kNear, i) && loud_near(end, end + kNear)) {
      ++dropouts;
      i = end;
      continue;
    }
    // The stretch up to the next sample that is not zero (at least one
    // sample) is kept; the bound is fixed before the loop moves `i`.
    const std::size_t keep_end =
        std::min(std::max(end, i + 1), wav.samples.size());
    for (; i < keep_end; ++i) {
      kept.push_back(wav.samples[i]);
    }
  }
  wav.samples = std::move(kept);
  return dropouts;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_SERVER_DROPOUTS_H_
