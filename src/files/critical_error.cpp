/*
 * Picks the error number from its arguments alone: the violation flag overrides the fault, and the
 * kind of device matters only for a not-ready or unknown-media fault.
 */
#include "files/critical_error.h"

#include "runtime/error.h"

namespace zorvelin {

uint16_t CriticalErrorCode(HostFault fault, bool character_device,
                           bool sharing_or_lock_violation) {
  if (sharing_or_lock_violation) {
    return error::kPermissionDenied;
  }
  switch (fault) {
    case HostFault::kWriteProtected:
      return error::kPermissionDenied;
    case HostFault::kUnknownUnit:
      return error::kDeviceUnavailable;
    case HostFault::kNotReady:
      return character_device ? error::kDeviceTimeout : error::kDiskNotReady;
    case HostFault::kUnknownMedia:
      return character_device ? error::kDeviceIoError : error::kDiskMediaError;
    case HostFault::kOutOfPaper:
      return error::kOutOfPaper;
    case HostFault::kWriteFault:
      return error::kDeviceFault;
    // Leaves for the return after the switch, which also gives a value outside the listed faults a
    // defined result.
    case HostFault::kGeneralFailure:
      break;
  }
  return error::kDeviceIoError;
}

}  // namespace zorvelin
