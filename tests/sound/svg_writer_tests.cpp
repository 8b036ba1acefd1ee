#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <regex>
#include <string>
#include <vector>

#include "sound/svg_writer.h"

namespace zorvelin {
namespace {

struct Bar {
  std::string x, y, width;
  friend bool operator==(const Bar&, const Bar&) = default;
};

std::vector<Bar> Bars(const std::string& svg) {
  static const std::regex kBar(
      R"re(<rect class="note" x="([^"]*)" y="([^"]*)" width="([^"]*)")re");
  std::vector<Bar> bars;
  for (std::sregex_iterator it(svg.begin(), svg.end(), kBar), end; it != end;
       ++it) {
    bars.push_back({(*it)[1], (*it)[2], (*it)[3]});
  }
  return bars;
}

// A note that runs past the end of a 20-second row goes on at the start of
// the next row. 582.607421875 ticks are a second: the note starts at 19.5 s
// (11360.845 ticks, taken as 11361) and lasts 1 s (583 ticks). Rows are
// 48 + 1200 + 16 wide; one octave (C4 to B4) is 72 pixels, a row and what
// is below it 100.
TEST(SvgWriter, ANoteCrossingARowGoesOnInTheNext) {
  Timeline timeline;
  timeline.stretches = {{11361, 583, 4554}};  // middle C
  timeline.length_ticks = 25 * 583;
  const std::string svg = PianoRoll(timeline, "t");
  EXPECT_NE(svg.find("width=\"1264\" height=\"240\""), std::string::npos);
  // 11361 ticks are 19.50025 s, the end 20.50094 s.
  const std::vector<Bar> expected = {
      {"1218.016", "106", "29.984"},
      {"48.000", "206", "30.056"},
  };
  EXPECT_EQ(Bars(svg), expected);
}

TEST(SvgWriter, TheRangeIsWholeOctaves) {
  struct Case {
    std::vector<Stretch> stretches;
    int height;  // 40 + octaves x 72 + 28
  };
  const Case cases[] = {
      {{}, 140},                               // C4 to B4
      {{{0, 10, 4554}}, 140},                  // 60
      {{{0, 10, 4554}, {10, 10, 2281}}, 212},  // 60 and 72
      {{{0, 10, 18}, {10, 10, 2411}}, 140},    // 71 alone
      {{{0, 10, 18356}, {10, 10, 150}}, 572},  // 36 to 119
  };
  for (const Case& c : cases) {
    Timeline timeline{c.stretches, 20};
    const std::string svg = PianoRoll(timeline, "t");
    SCOPED_TRACE(svg.substr(0, 200));
    EXPECT_NE(svg.find("height=\"" + std::to_string(c.height) + "\""),
              std::string::npos);
  }
}

// rsvg-convert draws no picture over 32,767 pixels a side: 2,400 notes of
// 583 ticks (a second and a little) over seven octaves would take 121 rows
// of 20 s, 64,412 pixels high. The rows grow instead, and the notes keep
// their size.
TEST(SvgWriter, ALongSongStaysWithinThePixelsADrawerTakes) {
  Timeline timeline;
  for (uint32_t i = 0; i < 2400; ++i) {
    // From C2 to C8 and back, a note a second.
    const uint16_t divisor = i % 2 == 0 ? 18243 : 285;
    timeline.stretches.push_back({i * 583, 583, divisor});
  }
  timeline.length_ticks = 2400 * 583;
  const std::string svg = PianoRoll(timeline, "long");
  std::smatch size;
  ASSERT_TRUE(std::regex_search(
      svg, size, std::regex(R"re(width="([0-9]+)" height="([0-9]+)")re")));
  const int width = std::stoi(size[1]);
  const int height = std::stoi(size[2]);
  EXPECT_LE(width, 32767);
  EXPECT_LE(height, 32767);
  EXPECT_GT(height, 32767 - 600);  // no longer a row than it must
  const std::vector<Bar> bars = Bars(svg);
  ASSERT_FALSE(bars.empty());
  // 60 pixels a second still: 583 ticks are 1.00067 s.
  EXPECT_EQ(bars.front().width, "60.040");
}

TEST(SvgWriter, TheTitleIsEscapedAndCutShort) {
  const std::string svg = PianoRoll(Timeline{{}, 1165}, "<a & \"b\">");
  EXPECT_NE(svg.find("<title>&lt;a &amp; &quot;b&quot;&gt; \u2014 0:02.00"
                     "</title>"),
            std::string::npos)
      << svg.substr(0, 400);
  const std::string long_title(100, 'x');
  const std::string cut = PianoRoll(Timeline{}, long_title);
  EXPECT_NE(cut.find("<title>" + std::string(80, 'x') + "\u2026 \u2014"),
            std::string::npos);
}

// The piano roll as libxml2 reads it: well-formed, without a warning,
// whatever bytes the title has; a character XML does not allow is U+FFFD.
TEST(SvgWriter, EveryTitleIsWellFormedXml) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string title;
    std::string shown;
  };
  std::vector<Case> cases = {
      {"U+FFFE", "a\xEF\xBF\xBE", "a" + bad},
      {"U+FFFF",
       "\xEF\xBF\xBF"
       "b",
       bad + "b"},
      {"U+FFFD", bad, bad},
      {"U+FDD0, allowed", "\xEF\xB7\x90", "\xEF\xB7\x90"},
      {"U+10FFFF, allowed", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"not UTF-8", "caf\xE9", "caf" + bad},
      {"a surrogate", "\xED\xBF\xBF", bad + bad + bad},
      {"DEL", "\x7F", bad},
      {"markup", "]]> & <", "]]&gt; &amp; &lt;"},
  };
  for (int c = 0; c < 0x20; ++c) {
    cases.push_back({"a control", std::string(1, static_cast<char>(c)), bad});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.title));
    const std::string svg = PianoRoll(Timeline{{{0, 30, 2281}}, 30}, c.title);
    xmlDocPtr document = xmlReadMemory(
        svg.data(), static_cast<int>(svg.size()), "roll.svg", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const xmlError* error = xmlGetLastError();
    EXPECT_NE(document, nullptr);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    xmlResetLastError();
    xmlFreeDoc(document);
    EXPECT_NE(svg.find("<title>" + c.shown + " \u2014"), std::string::npos)
        << svg.substr(0, 400);
  }
}

}  // namespace
}  // namespace zorvelin
