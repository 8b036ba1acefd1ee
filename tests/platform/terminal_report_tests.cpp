// The cursor position report read by the terminal's own format (terminfo's
// u6): numbers counted from 1 or from 0, and answers that are not reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/terminal/cursor_report.h"

namespace zorvelin {
namespace {

TEST(CursorReport, ParsedByTheTerminalsFormat) {
  struct Case {
    const char* name;
    std::string format;
    std::string answer;
    std::optional<CellPosition> position;
  };
  const Case cases[] = {
      {"xterm's form", "\x1b[%i%d;%dR", "\x1b[5;1R", CellPosition{5, 1}},
      {"large numbers", "\x1b[%i%d;%dR", "\x1b[143;250R",
       CellPosition{143, 250}},
      {"counted from 0", "\x1b[%d;%dR", "\x1b[0;0R", CellPosition{1, 1}},
      {"a literal percent", "%%%i%d,%d!", "%7,9!", CellPosition{7, 9}},
      {"no column", "\x1b[%i%d;%dR", "\x1b[5R", std::nullopt},
      {"cut short", "\x1b[%i%d;%dR", "\x1b[5;1", std::nullopt},
      {"something after it", "\x1b[%i%d;%dR", "\x1b[5;1Rx", std::nullopt},
      {"not a number", "\x1b[%i%d;%dR", "\x1b[a;1R", std::nullopt},
      {"row 0 from a terminal counting from 1", "\x1b[%i%d;%dR", "\x1b[0;1R",
       std::nullopt},
      {"an empty answer", "\x1b[%i%d;%dR", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCursorReport(c.format, c.answer), c.position);
  }
}

}  // namespace
}  // namespace zorvelin
