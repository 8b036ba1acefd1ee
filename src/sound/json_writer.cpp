#include "sound/json_writer.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace zorvelin {

namespace {

// Fixed-point digits that do not depend on the locale.
std::string Fixed(double value, int digits) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::fixed, digits);
  // to_chars writes no terminating null, so result.ptr marks where the digits end.
  return std::string(text, result.ptr);
}

// A JSON string of `bytes`, written by the JSON library: the quote, the
// backslash and every control character escaped, UTF-8 kept as it is, and
// each byte sequence that is not UTF-8 replaced by U+FFFD.
std::string Quoted(std::string_view bytes) {
  return nlohmann::json(std::string(bytes))
      .dump(-1, ' ', /*ensure_ascii=*/false,
            nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view TimelineJsonStart() { return "{\n"; }

// The strings are the library's; the layout (one stretch to a line, numbers
// with fixed decimals) is ours, as tools read it today: the library writes
// a one-line object without spaces and a number in its shortest form.
std::string TimelineJson(const Timeline& timeline, std::string_view title) {
  std::string json(TimelineJsonStart());
  json += "  \"title\": " + Quoted(title) + ",\n";
  // 582.607421875 is exact: nine digits lose nothing.
  json += "  \"ticks_per_second\": " + Fixed(kTicksPerSecond, 9) + ",\n";
  json +=
      "  \"length_ticks\": " + std::to_string(timeline.length_ticks) + ",\n";
  json += "  \"stretches\": [";
  // Only the first entry goes without a comma, so none trails the last one, which JSON forbids.
  const char* separator = "\n";
  for (const Stretch& stretch : timeline.stretches) {
    json += separator;
    separator = ",\n";
    // An empty note becomes null; a held uint8_t widens to int in to_string, so 72 prints as
    // digits.
    const std::optional<uint8_t> note = stretch.midi_note();
    json += "    {\"start_tick\": " + std::to_string(stretch.start_ticks) +
            ", \"ticks\": " + std::to_string(stretch.ticks) +
            ", \"sounding\": " + (stretch.sounding() ? "true" : "false") +
            ", \"divisor\": " + std::to_string(stretch.divisor) +
            ", \"frequency_hz\": " +
            (stretch.divisor == 0 ? "null" : Fixed(stretch.freq_hz(), 3)) +
            ", \"midi_note\": " + (note ? std::to_string(*note) : "null") + "}";
  }
  // With no stretches the array closes at once as [].
  json += timeline.stretches.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

}  // namespace zorvelin
