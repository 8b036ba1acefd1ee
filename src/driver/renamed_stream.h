// Standard error for zorvelin-tune: the one-line messages that the shared
// sound outputs begin with "zorvelin: " begin with "zorvelin-tune: " there,
// so that every line names the program the user ran.
#ifndef ZORVELIN_DRIVER_RENAMED_STREAM_H_
#define ZORVELIN_DRIVER_RENAMED_STREAM_H_

#include <cstdio>

namespace zorvelin {

// Makes `stderr` a line-buffered stream onto file descriptor 2 that writes
// `name` followed by ": " for a line's leading "zorvelin: "; standard error
// stays as it was when the stream cannot be made. For the rest of the
// process.
void RenameStandardErrorLines(const char* name);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_RENAMED_STREAM_H_
