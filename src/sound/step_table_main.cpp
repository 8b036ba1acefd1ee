// zorvelin-step-table OUTPUT: writes the C++ source of the speaker
// synthesis's step table (sound/step_table.h) to OUTPUT, every float as a
// hexadecimal literal, so that the table compiled in holds these numbers
// bit for bit. The build runs it; nothing else does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "sound/speaker_synth.h"
#include "sound/step_table.h"

namespace {

using zorvelin::kSampleRateHz;
using zorvelin::kStepHalfWidth;
using zorvelin::kStepPad;
using zorvelin::kStepPhases;
using zorvelin::kStepRowFloats;
using zorvelin::kStepTaps;

// The kernel's cutoff and window: the stopband begins at 24 kHz, so that
// nothing folds back below the Nyquist frequency.
constexpr double kCutoffHz = 19800;
constexpr double kKaiserBeta = 8.6;

// I0, the modified Bessel function of order 0, as its power series
// sum (x^2 / 4)^k / (k!)^2: 32 terms are exact to double precision for the
// window's arguments (at most beta = 8.6).
double BesselI0(double x) {
  const double quarter_square = x * x / 4;
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 33; ++k) {
    term *= quarter_square / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

using Row = std::vector<float>;

std::vector<Row> StepRows() {
  constexpr int kHalfWidth = kStepHalfWidth;
  constexpr int kPhases = kStepPhases;
  // The windowed sinc on a grid of 1 / 2048 sample, integrated.
  constexpr int kGrid = 2 * kHalfWidth * kPhases;
  std::vector<double> integral(kGrid + 1);
  const double band = 2 * kCutoffHz / kSampleRateHz;
  // The Kaiser window: I0(beta x sqrt(1 - u^2)) / I0(beta).
  const double window_norm = BesselI0(kKaiserBeta);
  auto kernel = [&](int g) {
    const double t = static_cast<double>(g - kHalfWidth * kPhases) / kPhases;
    const double u = t / kHalfWidth;
    const double window =
        BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - u * u))) /
        window_norm;
    const double x = std::numbers::pi * band * t;
    return band * (x == 0 ? 1 : std::sin(x) / x) * window;
  };
  // The kernel is even: half of it is worked out, the rest mirrored.
  std::vector<double> values(kGrid + 1);
  for (int g = 0; g <= kGrid / 2; ++g) {
    values[g] = kernel(g);
    values[kGrid - g] = values[g];
  }
  integral[0] = 0;
  for (int g = 1; g <= kGrid; ++g) {
    integral[g] = integral[g - 1] + (values[g - 1] + values[g]) / (2 * kPhases);
  }
  const double total = integral[kGrid];
  // S at t = g / 2048 samples, 0 before the step's reach and 1 after it.
  auto step = [&](int g) {
    const int index = g + kHalfWidth * kPhases;
    if (index <= 0) {
      return 0.0;
    }
    if (index >= kGrid) {
      return 1.0;
    }
    return integral[index] / total;
  };
  std::vector<Row> rows(kPhases, Row(kStepRowFloats, 0.0f));
  for (int p = 0; p < kPhases; ++p) {
    double sum = 0;
    for (int j = 0; j < kStepTaps; ++j) {
      const int g = (j - kHalfWidth) * kPhases - p;
      rows[p][kStepPad + j] = static_cast<float>(step(g) - step(g - kPhases));
      sum += rows[p][kStepPad + j];
    }
    // Rounding to float leaves a few parts in 10^8; give them to the
    // largest tap.
    rows[p][kStepPad + kHalfWidth + 1] += static_cast<float>(1 - sum);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorvelin-step-table OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by zorvelin-step-table at build time; not to be "
               "edited.\n#include \"sound/step_table.h\"\n\nnamespace "
               "zorvelin {\n\nalignas(64) const float "
               "kStepTable[kStepPhases][kStepRowFloats] = {\n");
  for (const Row& row : StepRows()) {
    std::fprintf(out, "    {");
    for (size_t j = 0; j < row.size(); ++j) {
      // A hexadecimal literal is the float's exact value.
      std::fprintf(out, "%s%af", j == 0 ? "" : ", ",
                   static_cast<double>(row[j]));
    }
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n\n}  // namespace zorvelin\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
