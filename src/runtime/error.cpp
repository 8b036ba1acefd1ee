/*
 * Throws numbered errors and fatal conditions as one exception type, so that only the code's range
 * tells them apart where they are caught, and finds the text for either in one table.
 */
#include "runtime/error.h"

#include <array>

namespace zorvelin {
namespace {

struct Message {
  uint16_t code;
  std::string_view text;
};

// Each text must stay a string literal: what() returns its data() as a C string and needs the
// terminating zero, which a string_view alone does not promise.
constexpr std::array kMessages = {
    Message{5, "Illegal function call"},
    Message{6, "Overflow"},
    Message{7, "Out of memory"},
    Message{11, "Division by zero"},
    Message{13, "Type mismatch"},
    Message{14, "Out of string space"},
    Message{16, "String formula too complex"},
    Message{24, "Device timeout"},
    Message{25, "Device fault"},
    Message{27, "Out of paper"},
    Message{52, "Bad file name or number"},
    Message{53, "File not found"},
    Message{54, "Bad file mode"},
    Message{55, "File already open"},
    Message{57, "Device I/O error"},
    Message{61, "Disk full"},
    Message{62, "Input past end of file"},
    Message{64, "Bad file name"},
    Message{67, "Too many files"},
    Message{68, "Device unavailable"},
    Message{69, "Communication-buffer overflow"},
    Message{70, "Permission denied"},
    Message{71, "Disk not ready"},
    Message{72, "Disk-media error"},
    Message{73, "Advanced feature unavailable"},
    Message{75, "Path/File access error"},
    Message{76, "Path not found"},
    Message{error::kStringSpaceCorrupt, "String space corrupt"},
    Message{error::kRequiresDos210, "Requires DOS 2.10 or later"},
    Message{error::kStartupOutOfMemory, "Out of memory"},
};

}  // namespace

const char* RaisedError::what() const noexcept {
  std::string_view message = MessageFor(code_);
  return message.empty() ? "Unprintable error" : message.data();
}

void RaiseError(int code) {
  // Tested while still an int: narrowed first, 65589 would pass as 53, "File not found".
  if (code < 1 || code > 255) {
    code = error::kIllegalFunctionCall;
  }
  throw RaisedError(static_cast<uint16_t>(code));
}

// Skips RaiseError's range check, which would turn 0x9000 into 5.
void RaiseFatal(uint16_t condition) { throw RaisedError(condition); }

std::string_view MessageFor(uint16_t code) {
  for (const Message& message : kMessages) {
    if (message.code == code) {
      return message.text;
    }
  }
  if (code >= 1 && code <= 255) {
    return "Unprintable error";
  }
  // Reached by 0 and by unlisted codes above 255, such as 0x9001; what() then substitutes its own
  // text.
  return {};
}

}  // namespace zorvelin
