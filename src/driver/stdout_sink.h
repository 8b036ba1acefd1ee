// zorvelin's standard output as the console's byte sink: written through
// the terminal's output guard, so that nothing reaches it once a signal has
// begun the ending.
#ifndef ZORVELIN_DRIVER_STDOUT_SINK_H_
#define ZORVELIN_DRIVER_STDOUT_SINK_H_

#include <string_view>

#include "platform/terminal/output_guard.h"
#include "runtime/console.h"

namespace zorvelin {

// Standard output, through the guard: once a signal has begun the ending,
// nothing more reaches it.
class StdoutSink : public ByteSink {
 public:
  explicit StdoutSink(OutputGuard& guard) : guard_(guard) {}
  // Write failures on standard output (a closed pipe, a full disk) are
  // ignored: the tune still plays.
  void Write(std::string_view bytes) override;

 private:
  OutputGuard& guard_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_STDOUT_SINK_H_
