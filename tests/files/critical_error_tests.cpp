#include <gtest/gtest.h>

#include "files/critical_error.h"

namespace zorvelin {
namespace {

TEST(CriticalError, TableOfCodes) {
  struct Case {
    HostFault fault;
    bool device;
    bool sharing;
    uint16_t expected;
  };
  const Case cases[] = {
      {HostFault::kWriteProtected, false, false, 70},
      {HostFault::kWriteProtected, true, false, 70},
      {HostFault::kUnknownUnit, false, false, 68},
      {HostFault::kUnknownUnit, true, false, 68},
      {HostFault::kNotReady, false, false, 71},
      {HostFault::kNotReady, true, false, 24},
      {HostFault::kUnknownMedia, false, false, 72},
      {HostFault::kUnknownMedia, true, false, 57},
      {HostFault::kOutOfPaper, false, false, 27},
      {HostFault::kWriteFault, true, false, 25},
      {HostFault::kGeneralFailure, false, false, 57},
      {HostFault::kNotReady, false, true, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    EXPECT_EQ(CriticalErrorCode(c.fault, c.device, c.sharing), c.expected);
  }
}

}  // namespace
}  // namespace zorvelin
