#include "support/raises.h"

#include <iterator>
#include <string_view>

namespace zorvelin::testing {

namespace {

struct Named {
  uint16_t code;
  std::string_view name;
};

#define ZORVELIN_NAMED(constant) \
  { error::constant, "error::" #constant }
constexpr Named kNames[] = {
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

}  // namespace

std::string ErrorName(uint16_t code) {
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

uint16_t CodeRaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const RaisedError& raised) {
    return raised.code();
  }
  return kNoError;
}

::testing::AssertionResult CheckRaises(const char* call_text,
                                       const char* /*error_text*/,
                                       const std::function<void()>& call,
                                       uint16_t expected) {
  const uint16_t raised = CodeRaisedBy(call);
  if (raised == expected) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  failure << call_text << "\n  expected: "
          << (expected == kNoError ? "to return" : ErrorName(expected))
          << "\n  but: "
          << (raised == kNoError ? "it returned"
                                 : "it raised " + ErrorName(raised));
  return failure;
}

}  // namespace zorvelin::testing
