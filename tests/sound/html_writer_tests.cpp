#include <gtest/gtest.h>

#include <string>

#include "sound/html_writer.h"
#include "sound/svg_writer.h"

namespace zorvelin {
namespace {

const SpeakerModel kIdeal = IdealSpeakerModel();

Timeline TwoNotes() {
  Timeline timeline;
  // A note, its gap, a rest: as the generator gives them.
  timeline.stretches = {{0, 130, 2281}, {130, 18, 18}, {148, 300, 18}};
  timeline.length_ticks = 448;
  return timeline;
}

// The page is a document of its own with the title as text, and the
// timeline the script plays: each stretch's ticks and count, in order.
TEST(HtmlWriter, ThePageHoldsTheTitleAndTheTimeline) {
  const std::string page = SongPage(TwoNotes(), "a&b<c>.txt", kIdeal, {});
  EXPECT_EQ(page.rfind(SongPageStart(), 0), 0u);
  EXPECT_NE(
      page.find("<title>a&amp;b&lt;c&gt;.txt \xE2\x80\x94 0:00.77</title>"),
      std::string::npos);
  EXPECT_NE(page.find("<h1>a&amp;b&lt;c&gt;.txt \xE2\x80\x94 0:00.77</h1>"),
            std::string::npos);
  EXPECT_NE(page.find("\"length_ticks\": 448,\n\"stretches\": "
                      "[130,2281,18,18,300,18]}"),
            std::string::npos);
  EXPECT_EQ(page.find("a&b"), std::string::npos) << "an unescaped title";
  // Nothing is fetched: no source, link or address of another document.
  for (const char* outside : {"src=", "href=", "http:", "https:", "@import"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(page, SongPage(TwoNotes(), "a&b<c>.txt", kIdeal, {}));
}

// The page offers the named models and the chosen one: in its place when
// it is named, after them when it is the user's chain; each model's
// coefficients as numbers that read back as the same doubles.
TEST(HtmlWriter, ThePageOffersTheModelsAsTheyRun) {
  const SpeakerModel cone{"cone",
                          {{0.1, 1.0 / 3, -2.0e-17, -1.25, 0.5}},
                          1.0355593618660341,
                          1333,
                          7};
  const SpeakerModel chain{
      "hpf:1:100", {{0.99, -0.99, 0, -0.98, 0}}, 2.5, 9, 0};
  const SpeakerModel named[] = {kIdeal, cone};
  struct Case {
    const SpeakerModel& chosen;
    const char* option;
    const char* index;
  };
  for (const Case& c :
       {Case{cone, "<option value=\"cone\" selected>", "1"},
        Case{chain, "<option value=\"hpf:1:100\" selected>", "2"}}) {
    const std::string page = SongPage(TwoNotes(), "t", c.chosen, named);
    EXPECT_NE(page.find("<label for=\"model\">Speaker model</label>"),
              std::string::npos);
    EXPECT_NE(page.find(c.option), std::string::npos) << c.option;
    EXPECT_EQ(page.find(" selected>"), page.rfind(" selected>"));
    EXPECT_NE(page.find(std::string("\"model\": ") + c.index + ","),
              std::string::npos);
    EXPECT_NE(page.find("{\"name\": \"cone\", \"gain\": 1.0355593618660341, "
                        "\"ring_samples\": 1333, \"delay_samples\": 7,\n "
                        "\"sections\": [[0.1, 0.3333333333333333, -2e-17, "
                        "-1.25, 0.5]]}"),
              std::string::npos);
    EXPECT_EQ(page.find("hpf:1:100") != std::string::npos, &c.chosen == &chain);
  }
}

// The .svg is the drawing inside its own <svg> element: the page shares
// the drawing, not a copy of it.
TEST(HtmlWriter, ThePictureIsItsDrawingInAnSvgElement) {
  const Timeline timeline = TwoNotes();
  const std::string svg = PianoRoll(timeline, "t");
  const std::string drawing = PianoRollDrawing(
      timeline, FramePianoRoll(timeline), PianoRollHeading(timeline, "t"));
  ASSERT_GT(svg.size(), drawing.size());
  EXPECT_EQ(svg.substr(svg.size() - drawing.size() - 7), drawing + "</svg>\n");
}

}  // namespace
}  // namespace zorvelin
