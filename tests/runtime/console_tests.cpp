#include <gtest/gtest.h>

#include <string>

#include "runtime/console.h"
#include "runtime/screen.h"
#include "support/string_sink.h"

namespace zorvelin {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // An 80 x 25 screen whose cells start as '#', so that anything the console
  // did not touch can be told from a blank it wrote.
  void Make(int columns = 80, int rows = 25, CellPosition start = {1, 1},
            bool stdout_is_console = true) {
    screen_ = std::make_unique<MemoryScreen>(columns, rows, start);
    screen_->Fill('#');
    console_ = std::make_unique<Console>(*screen_, sink_, stdout_is_console);
  }
  std::string Blanks(int n) { return std::string(n, ' '); }
  std::string Marks(int n) { return std::string(n, '#'); }

  StringSink sink_;
  std::unique_ptr<MemoryScreen> screen_;
  std::unique_ptr<Console> console_;
};

TEST_F(ConsoleTest, FullRowThenLineEndLeavesNoEmptyRow) {
  Make();
  console_->PrintLine(std::string(80, 'x'));
  EXPECT_EQ(screen_->Row(1), std::string(80, 'x'));
  EXPECT_EQ(console_->state().cursor_row, 2);
  EXPECT_EQ(console_->state().cursor_column, 1);
  console_->PrintText("y");
  EXPECT_EQ(screen_->Row(2), "y" + Marks(79));
}

TEST_F(ConsoleTest, DotAfterFullRowGoesToNextRow) {
  Make();
  console_->PrintText(std::string(80, 'x'));
  EXPECT_EQ(console_->state().cursor_column, 81);
  EXPECT_EQ(console_->state().cursor_row, 1);
  console_->PrintText(".");
  EXPECT_EQ(screen_->Row(2), "." + Marks(79));
  EXPECT_EQ(console_->state().cursor_column, 2);
}

TEST_F(ConsoleTest, DotsFillRowsAndScrollTheViewPortOnly) {
  Make(40, 25);
  console_->PrintText("parsing.");
  // Enough dots for 30 rows of 40 columns: the view port (rows 1 to 24)
  // scrolls and the key line keeps what it showed.
  int dots = 30 * 40 - 8;
  for (int i = 0; i < dots; ++i) {
    console_->PrintText(".");
  }
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(screen_->Row(row), std::string(40, '.'));
  }
  EXPECT_EQ(screen_->Row(25), Marks(40));
  EXPECT_EQ(screen_->writes_to_row(25), 0);
  EXPECT_EQ(console_->state().cursor_row, 24);
  EXPECT_EQ(console_->state().cursor_column, 41);
}

TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnNewRowAndLongTextWraps) {
  Make(20, 25);
  console_->PrintText("0123456789");
  console_->PrintText("abcdefghijklmno");  // 15 > 10 cells left: new row
  EXPECT_EQ(screen_->Row(1), "0123456789" + Marks(10));
  EXPECT_EQ(screen_->Row(2), "abcdefghijklmno" + Marks(5));
  console_->PrintLine("");
  console_->PrintText(std::string(25, 'w'));  // at column 1: wraps
  EXPECT_EQ(screen_->Row(3), std::string(20, 'w'));
  EXPECT_EQ(screen_->Row(4), std::string(5, 'w') + Marks(15));
}

TEST_F(ConsoleTest, ClearScreenThenDonePlaying) {
  Make(80, 25, {7, 30});
  console_->PrintText("parsing...");
  console_->ClearScreen();
  console_->PrintLine("Done playing.");
  EXPECT_EQ(screen_->Row(1), "Done playing." + Blanks(67));
  for (int row = 2; row <= 25; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(screen_->Row(row), Blanks(80));
  }
  EXPECT_EQ(console_->state().cursor_row, 2);
  EXPECT_EQ(console_->state().cursor_column, 1);
}

TEST_F(ConsoleTest, CursorOnBottomRowScrollsOnceBeforeFirstOutput) {
  Make(80, 25, {25, 1});
  screen_->WriteCells({24, 1}, "$ zorvelin");
  console_->PrintText("parsing.");
  EXPECT_EQ(screen_->Row(23), "$ zorvelin" + Marks(70));
  EXPECT_EQ(screen_->Row(24), "parsing." + Blanks(72));
  EXPECT_EQ(screen_->writes_to_row(25), 0);
  EXPECT_EQ(screen_->scroll_top(), 1);
  EXPECT_EQ(screen_->scroll_bottom(), 24);
}

TEST_F(ConsoleTest, NothingIsWrittenUntilFirstOutput) {
  Make(80, 25, {25, 1});
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen_->writes_to_row(row), 0);
  }
  EXPECT_TRUE(screen_->cursor_visible());
  console_->HandBack();  // not in use: nothing to give back
  EXPECT_EQ(screen_->Row(25), Marks(80));
}

TEST_F(ConsoleTest, HandBackShowsCursorWithWholeScrollRegion) {
  Make(80, 25, {3, 1});
  console_->PrintLine("x");
  EXPECT_FALSE(screen_->cursor_visible());
  console_->HandBack();
  EXPECT_TRUE(screen_->cursor_visible());
  EXPECT_EQ(screen_->cursor(), (CellPosition{4, 1}));
  EXPECT_EQ(screen_->scroll_top(), 1);
  EXPECT_EQ(screen_->scroll_bottom(), 25);
}

TEST_F(ConsoleTest, RedirectedOutputIsBytesWithCrLfAfterEachRow) {
  Make(80, 25, {1, 1}, /*stdout_is_console=*/false);
  console_->PrintText("parsing.");
  for (int i = 0; i < 80; ++i) {
    console_->PrintText(".");
  }
  console_->ClearScreen();
  console_->PrintLine("Done playing.");
  std::string expected = "parsing." + std::string(72, '.') + "\r\n" +
                         std::string(8, '.') + "Done playing.\r\n";
  EXPECT_EQ(sink_.bytes, expected);
  // The screen was cleared, but no byte of it went to standard output.
  EXPECT_EQ(screen_->Row(1), Blanks(80));
}

TEST_F(ConsoleTest, RedirectedDonePlayingMovesToNewLineWhenItDoesNotFit) {
  Make(80, 25, {1, 1}, /*stdout_is_console=*/false);
  console_->PrintText(std::string(70, '.'));
  console_->PrintLine("Done playing.");
  EXPECT_EQ(sink_.bytes, std::string(70, '.') + "\r\nDone playing.\r\n");
}

TEST_F(ConsoleTest, RawOutputKeepsCursorInStep) {
  Make(80, 25, {23, 1});
  console_->PrintText("parsing.");
  console_->BeforeRawOutput();
  EXPECT_EQ(screen_->cursor(), (CellPosition{23, 9}));
  console_->AfterRawOutput("\r\n");
  EXPECT_EQ(console_->state().cursor_row, 24);
  console_->AfterRawOutput("\r\n");
  EXPECT_EQ(console_->state().cursor_row, 24);  // bottom of the view port
  EXPECT_EQ(console_->state().cursor_column, 1);
}

// The terminal wraps a raw line longer than the screen onto the next row:
// the console counts that row, and the hand-back goes below the wrapped
// tail rather than onto it.
TEST_F(ConsoleTest, RawOutputThatWrapsIsFollowedToItsLastRow) {
  Make(80, 25, {1, 1});
  console_->PrintText("parsing.");
  console_->BeforeRawOutput();
  console_->AfterRawOutput("\r\n" + std::string(81, 'r') + "\r\n");
  EXPECT_EQ(console_->state().cursor_row, 4);
  EXPECT_EQ(console_->state().cursor_column, 1);
  console_->AfterRawOutput("Hit");
  console_->HandBack();
  EXPECT_EQ(screen_->cursor(), (CellPosition{5, 1}));
  EXPECT_TRUE(screen_->cursor_visible());
}

}  // namespace
}  // namespace zorvelin
