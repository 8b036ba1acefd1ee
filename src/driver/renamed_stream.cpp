#include "driver/renamed_stream.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/terminal/output_guard.h"

namespace zorvelin {
namespace {

constexpr std::string_view kSharedPrefix = "zorvelin: ";

// The bytes of a line's start are held while they may still be the shared
// prefix. Lives as long as the process.
struct Renaming {
  std::string prefix;
  std::string held;
  bool line_start = true;
};

ssize_t WriteRenamed(void* cookie, const char* bytes, size_t size) {
  auto* renaming = static_cast<Renaming*>(cookie);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (renaming->line_start) {
      renaming->held += c;
      if (kSharedPrefix.starts_with(renaming->held)) {
        if (renaming->held.size() == kSharedPrefix.size()) {
          out += renaming->prefix;
          renaming->held.clear();
          renaming->line_start = false;
        }
        continue;
      }
      out += renaming->held;
      renaming->held.clear();
      renaming->line_start = c == '\n';
      continue;
    }
    out += c;
    renaming->line_start = c == '\n';
  }
  WriteAll(STDERR_FILENO, out);
  return static_cast<ssize_t>(size);
}

}  // namespace

void RenameStandardErrorLines(const char* name) {
  std::fflush(stderr);
  auto* renaming = new Renaming{std::string(name) + ": ", "", true};
  cookie_io_functions_t functions{};
  functions.write = WriteRenamed;
  std::FILE* stream = fopencookie(renaming, "w", functions);
  if (stream == nullptr) {
    delete renaming;
    return;
  }
  setvbuf(stream, nullptr, _IOLBF, 0);
  stderr = stream;
}

}  // namespace zorvelin
