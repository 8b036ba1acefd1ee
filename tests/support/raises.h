// Expecting an error: EXPECT_RAISES(call, error::kBadFileName) passes when
// `call` raises that error and says, by name, what was expected and what was
// raised (or that the call returned) when it does not.
#ifndef ZORVELIN_TESTS_SUPPORT_RAISES_H_
#define ZORVELIN_TESTS_SUPPORT_RAISES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/error.h"
#include "support/error_names.h"

namespace zorvelin::testing {

// The code `call` raised, kNoError when it returned. Anything else it throws
// goes through.
uint16_t CodeRaisedBy(const std::function<void()>& call);

// The check behind EXPECT_RAISES and ASSERT_RAISES.
::testing::AssertionResult CheckRaises(const char* call_text,
                                       const char* error_text,
                                       const std::function<void()>& call,
                                       uint16_t expected);

}  // namespace zorvelin::testing

// `call` is anything callable without arguments (a lambda, usually);
// `error` a code of runtime/error.h, or kNoError for a call that returns.
#define EXPECT_RAISES(call, error) \
  EXPECT_PRED_FORMAT2(::zorvelin::testing::CheckRaises, call, error)
#define ASSERT_RAISES(call, error) \
  ASSERT_PRED_FORMAT2(::zorvelin::testing::CheckRaises, call, error)

#endif  // ZORVELIN_TESTS_SUPPORT_RAISES_H_
