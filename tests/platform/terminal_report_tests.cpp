// The cursor position report read by the terminal's own format (terminfo's
// u6): numbers counted from 1 or from 0, answers that are not reports, and
// reports told apart from the keys typed around them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/terminal/cursor_report.h"

namespace zorvelin {
namespace {

// Positions come out counted from 1 whatever the terminal does: with %i the numbers are kept as
// sent, without it one is added to each, so row 0 is valid only without %i.
TEST(CursorReport, ParsedByTheTerminalsFormat) {
  struct Case {
    const char* name;
    std::string format;
    std::string answer;
    std::optional<CellPosition> position;
  };
  // In the literal percent case, %% matches one percent sign, %i matches no bytes, and the two %d
  // read 7 and 9 around the comma.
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

TEST(CursorReport, ABegunReportIsToldFromOtherBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool may_begin;
  };
  // A hex escape takes in every hex digit after it, so the key after Escape here is x; a letter
  // from a to f would need a split literal.
  const Case cases[] = {
      {"nothing yet", "", true},
      {"the escape", "\x1b", true},
      {"the bracket", "\x1b[", true},
      {"within the row", "\x1b[12", true},
      {"at the column", "\x1b[12;", true},
      {"within the column", "\x1b[12;3", true},
      {"whole", "\x1b[12;3R", true},
      {"an arrow key", "\x1b[A", false},
      {"Escape and a key", "\x1bx", false},
      {"past its end", "\x1b[12;3Rx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayBeginCursorReport("\x1b[%i%d;%dR", c.text), c.may_begin);
  }
}

TEST(CursorReport, ScannerSplitsReportsFromKeysTypedAround) {
  struct Case {
    const char* name;
    std::string input;
    int reports;
    // Bytes that belong to no whole or still possible report, in the order they were typed.
    std::string others;
    std::optional<CellPosition> last;
  };
  // With two Escapes in a row, the second cannot continue the first, so the first is given up as a
  // key and the second begins the report.
  const Case cases[] = {
      {"a report alone", "\x1b[5;1R", 1, "", CellPosition{5, 1}},
      {"keys before and after", "ls\n\x1b[5;1Recho\n", 1, "ls\necho\n",
       CellPosition{5, 1}},
      {"two reports, the last one counts", "\x1b[5;1R\x1b[7;9R", 2, "",
       CellPosition{7, 9}},
      {"an arrow key before a report", "\x1b[A\x1b[5;1R", 1, "\x1b[A",
       CellPosition{5, 1}},
      {"Escape right before a report", "\x1b\x1b[5;1R", 1, "\x1b",
       CellPosition{5, 1}},
      {"an R typed is a key", "R", 0, "R", std::nullopt},
      {"a report not whole yet stays inside", "x\x1b[5;", 0, "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scanner keeps a begun report between bytes, so each case needs a new one.
    ReportScanner scanner("\x1b[%i%d;%dR");
    int reports = 0;
    for (char byte : c.input) {
      // Take returns true just for the byte that completes a report, so the sum counts reports.
      reports += scanner.Take(byte) ? 1 : 0;
    }
    EXPECT_EQ(reports, c.reports);
    // An unfinished report is held back here: after "x\x1b[5;" only the x comes out.
    EXPECT_EQ(scanner.TakeOthers(), c.others);
    EXPECT_EQ(scanner.last(), c.last);
  }
}

}  // namespace
}  // namespace zorvelin
