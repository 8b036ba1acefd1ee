// Standard error for zorvelin-tune: the one-line messages that the shared
// sound outputs begin with "zorvelin: " begin with "zorvelin-tune: " there,
// so that every line names the program the user ran.
#ifndef ZORVELIN_DRIVER_RENAMED_STREAM_H_
#define ZORVELIN_DRIVER_RENAMED_STREAM_H_

#include <cstdio>
#include <string>

namespace zorvelin {

// While it lives, `stderr` is a line-buffered stream onto file descriptor 2
// that writes `name` and ": " for a line's leading "zorvelin: "; standard
// error stays as it was when the stream cannot be made. Made at the start
// of main and kept to the exit; its end flushes and puts stderr back.
class RenamedStandardError {
 public:
  explicit RenamedStandardError(const char* name);
  ~RenamedStandardError();
  RenamedStandardError(const RenamedStandardError&) = delete;
  RenamedStandardError& operator=(const RenamedStandardError&) = delete;

 private:
  static ssize_t Write(void* cookie, const char* bytes, size_t size);

  std::string prefix_;
  // The bytes of a line's start, held while they may still be the shared
  // prefix.
  std::string held_;
  bool line_start_ = true;
  std::FILE* original_ = nullptr;
  std::FILE* stream_ = nullptr;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_RENAMED_STREAM_H_
