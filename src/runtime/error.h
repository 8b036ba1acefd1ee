// Numbered errors: every failing operation raises one with RaiseError and never
// returns. The exception carries only the code; where it is caught (the error
// trap of one run) decides between the handler and the error report.
#ifndef ZORVELIN_RUNTIME_ERROR_H_
#define ZORVELIN_RUNTIME_ERROR_H_

#include <cstdint>
#include <exception>
#include <string_view>

namespace zorvelin {

// The codes that operations of this program raise.
namespace error {
inline constexpr uint16_t kIllegalFunctionCall = 5;
inline constexpr uint16_t kOverflow = 6;
inline constexpr uint16_t kOutOfMemory = 7;
inline constexpr uint16_t kDivisionByZero = 11;
inline constexpr uint16_t kTypeMismatch = 13;
inline constexpr uint16_t kOutOfStringSpace = 14;
inline constexpr uint16_t kStringFormulaTooComplex = 16;
inline constexpr uint16_t kDeviceTimeout = 24;
inline constexpr uint16_t kDeviceFault = 25;
inline constexpr uint16_t kOutOfPaper = 27;
inline constexpr uint16_t kBadFileNameOrNumber = 52;
inline constexpr uint16_t kFileNotFound = 53;
inline constexpr uint16_t kBadFileMode = 54;
inline constexpr uint16_t kFileAlreadyOpen = 55;
inline constexpr uint16_t kDeviceIoError = 57;
inline constexpr uint16_t kInputPastEndOfFile = 62;
inline constexpr uint16_t kBadFileName = 64;
inline constexpr uint16_t kDeviceUnavailable = 68;
inline constexpr uint16_t kPermissionDenied = 70;
inline constexpr uint16_t kDiskNotReady = 71;
inline constexpr uint16_t kDiskMediaError = 72;
inline constexpr uint16_t kPathFileAccessError = 75;
inline constexpr uint16_t kPathNotFound = 76;

// Conditions that no trap takes: a damaged string space, and the start-up
// conditions from 0x9800 on.
inline constexpr uint16_t kStringSpaceCorrupt = 0x9000;
inline constexpr uint16_t kRequiresDos210 = 0x9800;
inline constexpr uint16_t kStartupOutOfMemory = 0x9802;
}  // namespace error

// What RaiseError throws. Only the error trap and the end sequence catch it.
class RaisedError : public std::exception {
 public:
  explicit RaisedError(uint16_t code) : code_(code) {}
  uint16_t code() const { return code_; }
  const char* what() const noexcept override;

 private:
  uint16_t code_;
};

// Raises error `code`; a code outside 1 to 255 becomes 5, "Illegal function
// call", as the machine's own raise did.
[[noreturn]] void RaiseError(int code);

// Raises a condition that is never trapped (0x9000 and above).
[[noreturn]] void RaiseFatal(uint16_t condition);

// The message for a code or condition; "Unprintable error" for a code from 1
// to 255 without a message of its own. Codes outside the table and outside
// 1 to 255 give an empty view.
std::string_view MessageFor(uint16_t code);

// A place in the program's own code: a module identifier and an offset, shown
// after " at address " in the error report.
struct CodePlace {
  uint16_t module = 0;
  uint16_t offset = 0;
  friend bool operator==(const CodePlace&, const CodePlace&) = default;
};

// Remembers which of the program's own calls into the system is under way.
// The program's routines mark each call with Enter() and its named place
// (runtime/call_sites.h); the error trap reads the mark when an error
// arrives, so the report names the call that failed.
class CallSite {
 public:
  void Enter(CodePlace place) { place_ = place; }
  CodePlace place() const { return place_; }

 private:
  CodePlace place_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_ERROR_H_
