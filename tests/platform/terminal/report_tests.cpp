// The cursor position report read by the terminal's own format (terminfo's
// u6): numbers counted from 1 or from 0, answers that are not reports,
// reports told apart from the keys typed around them, and read from a
// pseudo-terminal with the keys kept in the order they were typed.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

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

TEST(CursorReport, ABegunReportIsToldFromOtherBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool may_begin;
  };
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
    std::string others;
    std::optional<CellPosition> last;
  };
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
    ReportScanner scanner("\x1b[%i%d;%dR");
    int reports = 0;
    for (char byte : c.input) {
      reports += scanner.Take(byte) ? 1 : 0;
    }
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(scanner.TakeOthers(), c.others);
    EXPECT_EQ(scanner.last(), c.last);
  }
}

// A pseudo-terminal whose slave side is read as the program reads its
// terminal (non-canonical, no echo, bytes as typed); the test types on the
// master side.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      return;
    }
    termios mode{};
    ::tcgetattr(slave_, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &mode);
  }
  ~Pty() {
    if (master_ >= 0) {
      ::close(master_);
      ::close(slave_);
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  int slave() const { return slave_; }
  // One write, as a terminal sends a report and the keys around it.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // The same, returning once the bytes are in the slave's input.
  void Type(const std::string& bytes) {
    Send(bytes);
    pollfd ready{slave_, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  }
  // What the slave side still holds for the next reader.
  std::string LeftInInput() {
    std::string left;
    pollfd ready{slave_, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1) {
      char buffer[256];
      const ssize_t got = ::read(slave_, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      left.append(buffer, static_cast<std::size_t>(got));
    }
    return left;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

constexpr char kFormat[] = "\x1b[%i%d;%dR";

// Keys that came in one read with the report: those before it are taken
// out to be put back at the end of the input, so those after it are taken
// out too, behind them; where the keys do not go back (the key prompt) and
// where none came before, what follows the report stays in the input.
TEST(CursorReport, KeysAroundAReportKeepTheirOrder) {
  struct Case {
    const char* name;
    std::string typed;
    bool keys_go_back;
    std::string taken;
    std::string left;
  };
  const Case cases[] = {
      {"keys before and after", "echo A; \x1b[5;1Recho B\r", true,
       "echo A; echo B\r", ""},
      {"keys only after", "\x1b[5;1Recho B\r", true, "", "echo B\r"},
      {"keys only before", "echo A\r\x1b[5;1R", true, "echo A\r", ""},
      {"a report after the keys after", "a\x1b[5;1Rb\x1b[6;1R", true,
       "ab\x1b[6;1R", ""},
      {"keys that do not go back", "x\x1b[5;1Ry", false, "x", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    pty.Type(c.typed);
    ReportScanner scanner(kFormat);
    EXPECT_EQ(
        ReadReports(pty.slave(), scanner, 1,
                    std::chrono::steady_clock::now() + std::chrono::seconds(5),
                    c.keys_go_back),
        1);
    EXPECT_EQ(scanner.last(), (CellPosition{5, 1}));
    EXPECT_EQ(scanner.TakeOthers(), c.taken);
    EXPECT_EQ(pty.LeftInInput(), c.left);
  }
}

// A report that has begun when the wait is over is given 200 ms more for
// its rest, which a slow link brings later: here 10 ms later.
TEST(CursorReport, TheRestOfABegunReportIsWaitedFor) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.Type("\x1b[5");
  ReportScanner scanner(kFormat);
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pty.Send(";1R");
  });
  // The wait for the report is over at once.
  const int reports =
      ReadReports(pty.slave(), scanner, 1, std::chrono::steady_clock::now());
  rest.join();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(scanner.last(), (CellPosition{5, 1}));
  EXPECT_EQ(scanner.TakeOthers(), "");
  EXPECT_EQ(pty.LeftInInput(), "");
}

}  // namespace
}  // namespace zorvelin
