// A byte sink for tests: keeps everything written to standard output, so a
// test can compare the exact bytes a run would have printed.
#ifndef ZORVELIN_TESTS_SUPPORT_STRING_SINK_H_
#define ZORVELIN_TESTS_SUPPORT_STRING_SINK_H_

#include <string>
#include <string_view>

#include "runtime/console.h"

namespace zorvelin {

struct StringSink final : ByteSink {
  void Write(std::string_view written) override { bytes.append(written); }
  std::string bytes;
};

}  // namespace zorvelin

#endif  // ZORVELIN_TESTS_SUPPORT_STRING_SINK_H_
