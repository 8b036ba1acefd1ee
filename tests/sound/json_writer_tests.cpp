/*
 * Pins the JSON text that TimelineJson makes of a timeline and its title. Two tests compare the
 * whole output byte for byte, so layout, field order and number rounding all count. The other two
 * vary the title: one looks for its escaped form in the text, the other parses the text and
 * compares values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sound/json_writer.h"

namespace zorvelin {
namespace {

TEST(JsonWriter, OneStretchToALineWithItsNumbers) {
  Timeline timeline;
  // A note, a divisor too high to hear and a stopped speaker. 1193180 / 2281 gives 523.095 Hz,
  // note 72; 1193180 / 18 still has a frequency but no note; divisor 0 has neither, so both are
  // null.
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

// A title is any bytes a file name has; the JSON is UTF-8 text, its
// strings escaped as JSON needs them.
TEST(JsonWriter, TitlesAreEscapedText) {
  struct Case {
    std::string title;
    std::string shown;
  };
  // A lone E9 byte is not valid UTF-8 and becomes U+FFFD, while U+FFFE and U+FFFF are validly
  // encoded and pass unchanged.
  const Case cases[] = {
      {"a \"b\" \\c", "a \\\"b\\\" \\\\c"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"tab\there", "tab\\there"},
      {"unit\x1Fseparator", "unit\\u001fseparator"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string json = TimelineJson(Timeline{}, c.title);
    EXPECT_NE(json.find("\"title\": \"" + c.shown + "\",\n"), std::string::npos)
        << json;
  }
}

// Read back by the JSON library, the title of every control character, the
// quote and the backslash is the name's own text.
TEST(JsonWriter, EveryTitleReadsBackAsItWas) {
  // The last literal is split because a hex escape takes in every hex digit after it, and b is
  // one.
  std::vector<std::string> titles = {"\"", "\\",
                                     "a\x7F\xC2\x85"
                                     "b"};
  // The count of 1 keeps the zero byte in the title when c is 0.
  for (int c = 0; c < 0x20; ++c) {
    titles.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
  }
  for (const std::string& title : titles) {
    SCOPED_TRACE(::testing::PrintToString(title));
    const std::string json = TimelineJson(Timeline{{{0, 3, 2281}}, 3}, title);
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
      // Reports the text and goes on to the next title, since parsed holds nothing to compare.
      ADD_FAILURE() << error.what() << "\n" << json;
      continue;
    }
    EXPECT_EQ(parsed["title"], title);
    EXPECT_EQ(parsed["stretches"][0]["divisor"], 2281);
  }
}

}  // namespace
}  // namespace zorvelin
