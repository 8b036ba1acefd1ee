/*
 * Checks how CriticalErrorCode turns a host fault, a device flag and a sharing flag into a runtime
 * error code, one table row per combination. The device flag changes the result for kNotReady and
 * kUnknownMedia, and the sharing flag turns a disk that is not ready into kPermissionDenied. Both
 * codes pass through ErrorName before they are compared.
 */
#include <gtest/gtest.h>

#include "files/critical_error.h"
#include "runtime/error.h"
#include "support/raises.h"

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
      {HostFault::kWriteProtected, false, false, error::kPermissionDenied},
      {HostFault::kWriteProtected, true, false, error::kPermissionDenied},
      {HostFault::kUnknownUnit, false, false, error::kDeviceUnavailable},
      {HostFault::kUnknownUnit, true, false, error::kDeviceUnavailable},
      {HostFault::kNotReady, false, false, error::kDiskNotReady},
      {HostFault::kNotReady, true, false, error::kDeviceTimeout},
      {HostFault::kUnknownMedia, false, false, error::kDiskMediaError},
      {HostFault::kUnknownMedia, true, false, error::kDeviceIoError},
      {HostFault::kOutOfPaper, false, false, error::kOutOfPaper},
      {HostFault::kWriteFault, true, false, error::kDeviceFault},
      {HostFault::kGeneralFailure, false, false, error::kDeviceIoError},
      {HostFault::kNotReady, false, true, error::kPermissionDenied},
  };
  for (const Case& c : cases) {
    // The trace holds the fault number alone; the three kNotReady rows are told apart by their
    // expected names.
    SCOPED_TRACE(static_cast<int>(c.fault));
    EXPECT_EQ(
        testing::ErrorName(CriticalErrorCode(c.fault, c.device, c.sharing)),
        testing::ErrorName(c.expected));
  }
}

}  // namespace
}  // namespace zorvelin
