/*
 * Compares the JSON written for small hand-made timelines with exact text, so key order,
 * indentation and decimals count as part of the format; titles are looked up as one line within
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "sound/json_writer.h"

namespace zorvelin {
namespace {

TEST(JsonWriter, OneStretchToALineWithItsNumbers) {
  Timeline timeline;
  // The stretches lie end to end: 0 + 130 = 130, 130 + 18 = 148, 148 + 2 = 150. Divisor 2281 gives
  // 1193180 / 2281 = 523.095 Hz; 18 keeps a frequency but is silent, so has no note; 0 has
  // neither.
  timeline.stretches = {{0, 130, 2281}, {130, 18, 18}, {148, 2, 0}};
  timeline.length_ticks = 150;
  EXPECT_EQ(
      TimelineJson(timeline, "song.txt"),
      "{\n"
      "  \"title\": \"song.txt\",\n"
      "  \"ticks_per_second\": 582.607421875,\n"
      "  \"length_ticks\": 150,\n"
      "  \"stretches\": [\n"
      "    {\"start_tick\": 0, \"ticks\": 130, \"sounding\": true, "
      "\"divisor\": 2281, \"frequency_hz\": 523.095, \"midi_note\": 72},\n"
      "    {\"start_tick\": 130, \"ticks\": 18, \"sounding\": false, "
      "\"divisor\": 18, \"frequency_hz\": 66287.778, \"midi_note\": null},\n"
      "    {\"start_tick\": 148, \"ticks\": 2, \"sounding\": false, "
      "\"divisor\": 0, \"frequency_hz\": null, \"midi_note\": null}\n"
      "  ]\n"
      "}\n");
}

TEST(JsonWriter, AnEmptyTimeline) {
  EXPECT_EQ(TimelineJson(Timeline{}, ""),
            "{\n"
            "  \"title\": \"\",\n"
            "  \"ticks_per_second\": 582.607421875,\n"
            "  \"length_ticks\": 0,\n"
            "  \"stretches\": []\n"
            "}\n");
}

// A title is any bytes a file name has; the JSON is UTF-8 text.
TEST(JsonWriter, TitlesAreEscapedText) {
  struct Case {
    std::string title;
    std::string shown;
  };
  // Valid UTF-8 passes unchanged, while the lone byte E9 and the tab each become U+FFFD (EF BF
  // BD).
  const Case cases[] = {
      {"a \"b\" \\c", "a \\\"b\\\" \\\\c"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"tab\there", "tab\xEF\xBF\xBDhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string json = TimelineJson(Timeline{}, c.title);
    // The closing quote and comma in the search make leftover title bytes fail.
    EXPECT_NE(json.find("\"title\": \"" + c.shown + "\",\n"), std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace zorvelin
