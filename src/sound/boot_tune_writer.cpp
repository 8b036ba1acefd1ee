/*
 * Builds a boot tune's text by rounding the end of each stretch to milliseconds and writing the
 * difference from the last end written.
 */
#include "sound/boot_tune_writer.h"

#include <cmath>
#include <string>

namespace zorvelin {

std::string_view BootTuneStart() { return "60000"; }

std::string BootTune(const Timeline& timeline, uint16_t (*hz_of)(uint16_t)) {
  std::string line(BootTuneStart());
  int64_t written_ms = 0;
  for (const Stretch& stretch : timeline.stretches) {
    const double end_seconds =
        static_cast<double>(stretch.start_ticks + stretch.ticks) /
        kTicksPerSecond;
    const int64_t end_ms = std::llround(end_seconds * 1000.0);
    // Subtracting rounded ends keeps rounding errors from adding up: ends at 10.4 and 20.8 ms give
    // 10 and 11.
    if (end_ms <= written_ms) {
      continue;
    }
    const uint16_t hz = stretch.sounding() ? hz_of(stretch.divisor) : 0;
    line +=
        ' ' + std::to_string(hz) + ' ' + std::to_string(end_ms - written_ms);
    written_ms = end_ms;
  }
  line += '\n';
  return line;
}

}  // namespace zorvelin
