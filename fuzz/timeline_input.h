// The writers' fuzz targets read a timeline and a title from the input: the
// first byte is the title's length, those bytes the title (any bytes, as a
// file name has), and every four bytes after them one stretch, each
// beginning where the one before ended: its length in ticks (16 bits, low
// byte first; 0 is taken as 1, and a count above `most_ticks` as the rest
// of its division by it) and its divisor (16 bits, low byte first).
#ifndef ZORVELIN_FUZZ_TIMELINE_INPUT_H_
#define ZORVELIN_FUZZ_TIMELINE_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin::fuzzing {

struct TimelineInput {
  std::string title;
  Timeline timeline;
};

inline TimelineInput ReadTimelineInput(const uint8_t* data, std::size_t size,
                                       uint32_t most_ticks = 0xFFFF) {
  TimelineInput input;
  std::size_t at = 0;
  if (at < size) {
    const std::size_t length = std::min<std::size_t>(data[at++], size - 1);
    input.title.assign(reinterpret_cast<const char*>(data) + at, length);
    at += length;
  }
  uint64_t start = 0;
  for (; at + 4 <= size; at += 4) {
    Stretch stretch;
    stretch.start_ticks = start;
    const uint32_t ticks = (data[at] | data[at + 1] << 8) % (most_ticks + 1);
    stretch.ticks = std::max<uint32_t>(1, ticks);
    stretch.divisor = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
    start += stretch.ticks;
    input.timeline.stretches.push_back(stretch);
  }
  input.timeline.length_ticks = start;
  return input;
}

}  // namespace zorvelin::fuzzing

#endif  // ZORVELIN_FUZZ_TIMELINE_INPUT_H_
