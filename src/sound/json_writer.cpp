/*
 * Builds the whole document in one string: the fixed opening bytes, the header values, then the
 * stretches in timeline order. Fractions and the title pass through helpers that keep the output
 * valid JSON.
 */
#include "sound/json_writer.h"

#include <charconv>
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

std::string Quoted(std::string_view bytes) {
  std::string quoted = "\"";
  // Utf8Text leaves no control character to escape.
  for (char c : Utf8Text(bytes)) {
    // A title a"b comes out as "a\"b".
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string_view TimelineJsonStart() { return "{\n"; }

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
