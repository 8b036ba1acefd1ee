/*
 * Swaps stderr for a custom stdio stream whose writes pass a prefix matcher before reaching
 * descriptor 2. The matcher's state lives in the object, so a prefix split across two writes is
 * still recognised. Destruction restores the old stream and writes out any unfinished match.
 */
#include "driver/renamed_stream.h"

#include <unistd.h>

#include <string_view>

#include "platform/terminal/output_guard.h"

namespace zorvelin {
namespace {

constexpr std::string_view kSharedPrefix = "zorvelin: ";

}  // namespace

RenamedStandardError::RenamedStandardError(const char* name)
    : prefix_(std::string(name) + ": ") {
  cookie_io_functions_t functions{};
  functions.write = &RenamedStandardError::Write;
  stream_ = fopencookie(this, "w", functions);
  if (stream_ == nullptr) {
    return;
  }
  setvbuf(stream_, nullptr, _IOLBF, 0);
  std::fflush(stderr);
  original_ = stderr;
  stderr = stream_;
}

RenamedStandardError::~RenamedStandardError() {
  if (stream_ == nullptr) {
    return;
  }
  std::fflush(stream_);
  stderr = original_;
  std::fclose(stream_);
  if (!held_.empty()) {
    WriteAll(STDERR_FILENO, held_);
  }
}

ssize_t RenamedStandardError::Write(void* cookie, const char* bytes,
                                    size_t size) {
  auto* to = static_cast<RenamedStandardError*>(cookie);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (to->line_start_) {
      to->held_ += c;
      // After "zorvelin" a '-' breaks the match, and all nine held bytes go out unchanged.
      if (kSharedPrefix.starts_with(to->held_)) {
        if (to->held_.size() == kSharedPrefix.size()) {
          out += to->prefix_;
          to->held_.clear();
          to->line_start_ = false;
        }
        continue;
      }
      out += to->held_;
      to->held_.clear();
      to->line_start_ = c == '\n';
      continue;
    }
    out += c;
    to->line_start_ = c == '\n';
  }
  WriteAll(STDERR_FILENO, out);
  // The count is of bytes taken, not written: stdio would read a smaller one as an error.
  return static_cast<ssize_t>(size);
}

}  // namespace zorvelin
