/*
 * Reduces the outcome of a call to one code, so that returning and raising are compared alike, and
 * words a mismatch for the test's output.
 */
#include "support/raises.h"

namespace zorvelin::testing {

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
  // Expecting kNoError needs no case of its own: a call that returns gives 0 == 0.
  if (raised == expected) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  // With 6 expected and 0 raised: "expected: error::kOverflow (6)", then "but: it returned".
  failure << call_text << "\n  expected: "
          << (expected == kNoError ? "to return" : ErrorName(expected))
          << "\n  but: "
          << (raised == kNoError ? "it returned"
                                 : "it raised " + ErrorName(raised));
  return failure;
}

}  // namespace zorvelin::testing
