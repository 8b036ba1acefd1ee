/*
 * Tests the guard and writes under one hold of its lock.
 */
#include "driver/stdout_sink.h"

#include <unistd.h>

namespace zorvelin {

void StdoutSink::Write(std::string_view bytes) {
  auto lock = guard_.Lock();
  if (!guard_.shut()) {
    WriteAll(STDOUT_FILENO, bytes);
  }
}

}  // namespace zorvelin
