// For tests that expect the code under test to raise an error: the code a
// call raised, or nothing when it returned.
#ifndef ZORVELIN_TESTS_RAISED_H_
#define ZORVELIN_TESTS_RAISED_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/error.h"

namespace zorvelin {

inline std::optional<uint16_t> RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const RaisedError& raised) {
    return raised.code();
  }
  return std::nullopt;
}

}  // namespace zorvelin

#endif  // ZORVELIN_TESTS_RAISED_H_
