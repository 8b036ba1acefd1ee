// The DOS critical-error codes of a host refusal turned into the numbered
// error that the file table raises in place of the abandoned operation.
#ifndef ZORVELIN_FILES_CRITICAL_ERROR_H_
#define ZORVELIN_FILES_CRITICAL_ERROR_H_

#include <cstdint>

#include "files/file_system.h"

namespace zorvelin {

// The numbered error raised in place of an operation abandoned for the
// platform's critical error `fault`. A sharing or lock violation gives
// `kPermissionDenied` whatever the fault.
uint16_t CriticalErrorCode(HostFault fault, bool character_device,
                           bool sharing_or_lock_violation);

}  // namespace zorvelin

#endif  // ZORVELIN_FILES_CRITICAL_ERROR_H_
