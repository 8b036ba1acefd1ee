/*
 * Runs small programs under the error trap and checks the exit status, the bytes written to the
 * sink, and the calls made to handlers and hooks. A test installs its hooks and handler first,
 * then passes a program to Run, which turns a raised error into a status instead of letting it
 * escape. Programs mark a code place with Enter before raising, because the report takes its
 * address from the latest mark. Table tests build a new trap per case so that marks, bytes and
 * error codes cannot carry over. The last test joins the trap to a string space, whose own damage
 * check raises the error.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/data_segment.h"
#include "runtime/error_trap.h"
#include "runtime/screen.h"
#include "runtime/string_space.h"
#include "support/string_sink.h"

namespace zorvelin {
namespace {

// A trap of its own for each case of a table.
struct TrapRun {
  // Members are built in declaration order: the console binds to the screen and the sink, and the
  // trap to the console and the sink. Moving one of them up would hand a constructor an object
  // that does not exist yet.
  StringSink sink;
  MemoryScreen screen{80, 25};
  Console console{screen, sink, false};
  ErrorTrap trap{console, sink};
};

class ErrorTrapTest : public ::testing::Test {
 protected:
  ErrorTrapTest() : screen_(80, 25), console_(screen_, sink_, false) {}
  StringSink sink_;
  MemoryScreen screen_;
  Console console_;
  // Declared last for the same reason: its initializer uses console_ and sink_, which must be
  // built before it.
  ErrorTrap trap_{console_, sink_};
};

// ReportLine("Overflow", "0001:0097") gives CR LF, then "Overflow in line No line number in module
// ZORVELIN at address 0001:0097", then CR LF. Tests compare the whole text, so a missing or
// doubled line end fails as well.
std::string ReportLine(std::string_view message, std::string_view address) {
  return "\r\n" + std::string(message) +
         " in line No line number in module ZORVELIN at address " +
         std::string(address) + "\r\n";
}

TEST_F(ErrorTrapTest, UntrappedErrorWritesTheReportAndFails) {
  struct Case {
    int raised;
    std::string_view message;
  };
  const Case cases[] = {
      {error::kIllegalFunctionCall, "Illegal function call"},
      {error::kFileNotFound, "File not found"},
      {error::kPathNotFound, "Path not found"},
      {error::kOutOfStringSpace, "Out of string space"},
      // Codes without a name of their own, and codes outside 1 to 255.
      {8, "Unprintable error"},
      {99, "Unprintable error"},
      {255, "Unprintable error"},
      {0, "Illegal function call"},
      {-1, "Illegal function call"},
      {256, "Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raised);
    TrapRun run;
    ErrorTrap& trap = run.trap;
    int status = trap.Run([&] {
      // The mark comes before the raise, since the report has no other source for "00FF:0000".
      trap.site().Enter({0x00FF, 0x0000});
      RaiseError(c.raised);
    });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(run.sink.bytes, ReportLine(c.message, "00FF:0000"));
  }
}

TEST_F(ErrorTrapTest, AddressNamesTheMarkedCallInFourHexDigits) {
  struct Case {
    CodePlace place;
    std::string_view address;
  };
  const Case cases[] = {
      {{0x0001, 0x0097}, "0001:0097"},
      {{0x0003, 0x006D}, "0003:006D"},
      {{0xBEEF, 0x0A0B}, "BEEF:0A0B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TrapRun run;
    ErrorTrap& trap = run.trap;
    int status = trap.Run([&] {
      // Two marks in a row show that the later one replaces the earlier: 0002:0018 must not appear
      // in the report.
      trap.site().Enter({0x0002, 0x0018});  // an earlier call, done
      trap.site().Enter(c.place);
      RaiseError(error::kOverflow);
    });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(run.sink.bytes, ReportLine("Overflow", c.address));
  }
}

// A handler that passes every error on, as the driver's does: the report
// names the handler's own raise, whichever operation failed first.
TEST_F(ErrorTrapTest, HandlerReRaiseIsReportedWithTheHandlersAddress) {
  std::string first_report;
  for (uint16_t failing_code :
       {error::kIllegalFunctionCall, error::kOutOfStringSpace,
        error::kPathNotFound}) {
    SCOPED_TRACE(failing_code);
    TrapRun run;
    ErrorTrap& trap = run.trap;
    trap.SetErrorTrap([&] {
      // The handler marks its own place before passing the error on. Without this the location
      // would still be the failing operation's 0002 mark.
      trap.site().Enter({0x00FF, 0x0000});
      RaiseError(trap.LastErrorCode());
    });
    int status = trap.Run([&] {
      // The failing operation's own mark, different for each.
      trap.site().Enter({0x0002, failing_code});
      RaiseError(failing_code);
    });
    EXPECT_EQ(status, kExitFailure);
    // The location is read after Run has returned, so it has to outlast the end of the program, as
    // does the in-handler state checked next.
    EXPECT_EQ(trap.error_location(), (CodePlace{0x00FF, 0}));
    EXPECT_TRUE(trap.in_handler());
  }
}

TEST_F(ErrorTrapTest, HandlerRunsOnceAndEndProgramClearsTheError) {
  int handled = 0;
  bool prompt_would_show = true;
  // The hook samples the error code at hand-back. EndProgram must have set it to 0 by then, which
  // is why the flag starts as true and has to turn false.
  trap_.hooks().hand_back = [&] {
    prompt_would_show = trap_.LastErrorCode() != 0;
  };
  trap_.SetErrorTrap([&] {
    ++handled;
    EXPECT_EQ(trap_.LastErrorCode(), error::kFileNotFound);
    trap_.EndProgram(kExitFailure);
  });
  int status = trap_.Run([] { RaiseError(error::kFileNotFound); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(prompt_would_show);
  // An error that the handler ends with EndProgram leaves no report at all.
  EXPECT_EQ(sink_.bytes, "");
}

TEST_F(ErrorTrapTest, FatalConditionIsReportedEvenWithTrapInstalled) {
  bool handled = false;
  // Starts as false, so the test passes only if the hook ran and found a nonzero code: a fatal end
  // keeps its error.
  bool prompt_would_show = false;
  trap_.hooks().hand_back = [&] {
    prompt_would_show = trap_.LastErrorCode() != 0;
  };
  trap_.SetErrorTrap([&] { handled = true; });
  int status = trap_.Run([&] {
    trap_.site().Enter({0x00FF, 0x0000});
    // RaiseFatal goes past the installed handler, where RaiseError would have called it.
    RaiseFatal(error::kStringSpaceCorrupt);
  });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(prompt_would_show);
  EXPECT_EQ(sink_.bytes, ReportLine("String space corrupt", "00FF:0000"));
}

TEST_F(ErrorTrapTest, StartupConditionPrintsItsMessageAlone) {
  // No place is marked here, and this message is printed without the "in line ... at address"
  // part.
  int status = trap_.Run([] { RaiseFatal(error::kRequiresDos210); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(sink_.bytes, "\r\nRequires DOS 2.10 or later\r\n");
}

TEST_F(ErrorTrapTest, HooksRunInTheirOrderAndEndRunsOnce) {
  std::string order;
  trap_.hooks().error_reset = [&] { order += "R"; };
  trap_.hooks().close_files = [&] {
    order += "C";
    RaiseError(error::kDiskNotReady);  // the later end steps still run
  };
  trap_.hooks().stop_sound = [&] {
    order += "S";
    RaiseError(error::kDeviceIoError);  // a failing end step ends nothing twice
  };
  trap_.hooks().hand_back = [&] { order += "H"; };
  int status = trap_.Run([&] {
    order += "M";
    RaiseError(error::kOverflow);
  });
  EXPECT_EQ(status, kExitFailure);
  // M is the program, R the reset after its error, then C, S and H end the run. The errors raised
  // in C and S add no second R and restart nothing, so each letter appears once.
  EXPECT_EQ(order, "MRCSH");
}

TEST_F(ErrorTrapTest, EmptyingTheTrapInsideTheHandlerReRaises) {
  trap_.SetErrorTrap([&] { trap_.SetErrorTrap({}); });
  int status = trap_.Run([] { RaiseError(error::kTypeMismatch); });
  EXPECT_EQ(status, kExitFailure);
  // The first 15 characters are CR LF (2) and "Type mismatch" (13). The address is left out of the
  // comparison because the program marked no place.
  EXPECT_EQ(sink_.bytes.substr(0, 15), "\r\nType mismatch");
}

}  // namespace
}  // namespace zorvelin

namespace zorvelin {
namespace {

// A damaged string space is never trapped: the driver's handler does not
// see it, the report names the failing call and, on a terminal, the key
// prompt is shown.
TEST(ErrorTrapWithStringSpace, DamagedOwnerWordEndsWithFatalReport) {
  StringSink sink;
  MemoryScreen screen(80, 25);
  Console console(screen, sink, true);
  ErrorTrap trap(console, sink);
  DataSegment segment;
  StringSpace space(segment);
  bool handled = false;
  bool prompted = false;
  // The reset hook gives back the intermediates of the abandoned statement, the same link a
  // program makes between its trap and its string space.
  trap.hooks().error_reset = [&] { space.ReleaseIntermediates(); };
  trap.hooks().hand_back = [&] {
    prompted = trap.LastErrorCode() != 0;
    console.HandBack();
  };
  trap.SetErrorTrap([&] { handled = true; });
  int status = trap.Run([&] {
    Text variable = space.NewVariable();
    const std::string bytes = "some text";
    space.AssignText(variable, space.MakeIntermediate(AsBytes(bytes)));
    // Overwrite the owner word in front of the text's bytes.
    uint16_t bytes_place =
        segment.Word(static_cast<uint16_t>(variable.place + 2));
    // The owner word held variable.place. ReleaseText compares the two, so any other value there
    // is enough to raise the fatal error.
    segment.SetWord(static_cast<uint16_t>(bytes_place - 2), 0x1234);
    trap.site().Enter({0x00FF, 0x0000});
    space.ReleaseText(variable);
  });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(prompted);
  EXPECT_EQ(sink.bytes, ReportLine("String space corrupt", "00FF:0000"));
}

}  // namespace
}  // namespace zorvelin
