// The JSON timeline of any timeline and title, read back by the JSON
// library: every document parses, is UTF-8 throughout, and holds the
// timeline it was written from (each stretch's numbers, silence as null),
// its title the title's own text wherever that was UTF-8.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "simulated_sound.h"
#include "sound/json_writer.h"
#include "timeline_input.h"

namespace zorvelin::fuzzing {
namespace {

// Well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  // Each pass starts on a lead byte and moves i past the whole sequence, so a continuation byte
  // met here is a stray one. An empty text passes.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Stray continuation bytes (0x80 to 0xBF) get length 2 here too, but the next test refuses
    // them along with 0xC0 and 0xC1, which could only begin overlong forms. Its last part keeps
    // text[i + k] in range.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || i + length > text.size()) {
      return false;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = code << 6 | (next & 0x3F);
    }
    // The lead alone cannot rule out longer overlong forms: E0 80 80 decodes to 0, below the 0x800
    // that three bytes must reach.
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  const TimelineInput input = ReadTimelineInput(data, size);
  const std::string json = TimelineJson(input.timeline, input.title);
  if (!json.starts_with(TimelineJsonStart())) {
    Fail("the JSON does not begin with its first bytes");
  }
  // Checked before parsing, since the library refuses bad UTF-8 as well and would report it as a
  // parse error.
  if (!IsUtf8(json)) {
    Fail("the JSON is not UTF-8");
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("the JSON does not parse");
  }
  // at() throws when a key is missing or the value is not an object, so a missing member ends in
  // the handler below.
  try {
    // A title that is not UTF-8 cannot stand in the JSON unchanged, so for it only the type is
    // checked.
    if (!document.at("title").is_string() ||
        (IsUtf8(input.title) && document.at("title") != input.title)) {
      Fail("the title is not the song's name");
    }
    if (document.at("ticks_per_second") != kTicksPerSecond ||
        document.at("length_ticks") != input.timeline.length_ticks) {
      Fail("the tick rate or the length is wrong");
    }
    const nlohmann::json& stretches = document.at("stretches");
    // The sizes must agree before the loop, which uses one index for both lists.
    if (!stretches.is_array() ||
        stretches.size() != input.timeline.stretches.size()) {
      Fail("the stretches are not the timeline's");
    }
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      const Stretch& stretch = input.timeline.stretches[i];
      const nlohmann::json& shown = stretches[i];
      const std::optional<uint8_t> note = stretch.midi_note();
      // The frequency is compared only for being null, which must be so exactly when the divisor
      // is 0. The note is dereferenced only when there is one; otherwise null is required.
      if (shown.at("start_tick") != stretch.start_ticks ||
          shown.at("ticks") != stretch.ticks ||
          shown.at("divisor") != stretch.divisor ||
          shown.at("sounding") != stretch.sounding() ||
          shown.at("frequency_hz").is_null() != (stretch.divisor == 0) ||
          (note ? shown.at("midi_note") != *note
                : !shown.at("midi_note").is_null())) {
        Fail("a stretch is not the timeline's");
      }
    }
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("the JSON lacks a part of the timeline");
  }
  return 0;
}
