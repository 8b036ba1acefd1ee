// The names of the error codes as runtime/error.h spells them, for the
// messages of the tests and the fuzz targets.
#ifndef ZORVELIN_TESTS_SUPPORT_ERROR_NAMES_H_
#define ZORVELIN_TESTS_SUPPORT_ERROR_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/error.h"

namespace zorvelin::testing {

// Stands for "the call returns" where a table mixes returning cases with
// raising ones.
inline constexpr uint16_t kNoError = 0;

// A code as runtime/error.h names it ("error::kOverflow (6)"); "no error"
// for kNoError, "error N" for a code without a name.
inline std::string ErrorName(uint16_t code) {
  struct Named {
    uint16_t code;
    std::string_view name;
  };
#define ZORVELIN_NAMED(constant) \
  { error::constant, "error::" #constant }
  static constexpr Named kNames[] = {
      ZORVELIN_NAMED(kIllegalFunctionCall),
      ZORVELIN_NAMED(kOverflow),
      ZORVELIN_NAMED(kOutOfMemory),
      ZORVELIN_NAMED(kDivisionByZero),
      ZORVELIN_NAMED(kTypeMismatch),
      ZORVELIN_NAMED(kOutOfStringSpace),
      ZORVELIN_NAMED(kStringFormulaTooComplex),
      ZORVELIN_NAMED(kDeviceTimeout),
      ZORVELIN_NAMED(kDeviceFault),
      ZORVELIN_NAMED(kOutOfPaper),
      ZORVELIN_NAMED(kBadFileNameOrNumber),
      ZORVELIN_NAMED(kFileNotFound),
      ZORVELIN_NAMED(kBadFileMode),
      ZORVELIN_NAMED(kFileAlreadyOpen),
      ZORVELIN_NAMED(kDeviceIoError),
      ZORVELIN_NAMED(kInputPastEndOfFile),
      ZORVELIN_NAMED(kBadFileName),
      ZORVELIN_NAMED(kDeviceUnavailable),
      ZORVELIN_NAMED(kPermissionDenied),
      ZORVELIN_NAMED(kDiskNotReady),
      ZORVELIN_NAMED(kDiskMediaError),
      ZORVELIN_NAMED(kPathFileAccessError),
      ZORVELIN_NAMED(kPathNotFound),
      ZORVELIN_NAMED(kStringSpaceCorrupt),
      ZORVELIN_NAMED(kRequiresDos210),
      ZORVELIN_NAMED(kStartupOutOfMemory),
  };
#undef ZORVELIN_NAMED
  if (code == kNoError) {
    return "no error";
  }
  for (const Named& named : kNames) {
    if (named.code == code) {
      return std::string(named.name) + " (" + std::to_string(code) + ")";
    }
  }
  return "error " + std::to_string(code);
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_ERROR_NAMES_H_
