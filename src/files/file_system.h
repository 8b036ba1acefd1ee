// The host's file services as the program uses them: the DOS calls for the
// current drive and directory, opening a file for reading, reading, closing,
// device information and raw mode, and the serial ports. A refused call
// reports DOS's error code; the caller turns it into a numbered error.
#ifndef ZORVELIN_FILES_FILE_SYSTEM_H_
#define ZORVELIN_FILES_FILE_SYSTEM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvelin {

using FileHandle = uint16_t;

// The error code of a refused call, with DOS's numbers; the same codes serve
// as the extended error information.
enum class HostError : uint8_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
};

// A hardware fault that DOS would have put to the user through its
// critical-error interrupt, with DOS's critical-error codes.
enum class HostFault : uint8_t {
  kWriteProtected = 0,
  kUnknownUnit = 1,
  kNotReady = 2,
  kUnknownMedia = 7,
  kOutOfPaper = 9,
  kWriteFault = 10,
  kGeneralFailure = 12,
};

// The outcome of one call. A critical error also fails the call; its error
// code is then of no interest.
struct HostStatus {
  HostError error = HostError::kNone;
  std::optional<HostFault> fault;

  bool ok() const { return error == HostError::kNone && !fault; }
  static HostStatus Refused(HostError error) { return {error, std::nullopt}; }
  static HostStatus Critical(HostFault fault) {
    return {HostError::kGeneralFailure, fault};
  }
};

// Device information bits, as DOS's IOCTL call gave them for a handle.
namespace device_info {
inline constexpr uint16_t kConsoleInput = 0x01;
inline constexpr uint16_t kConsoleOutput = 0x02;
inline constexpr uint16_t kNullDevice = 0x04;
inline constexpr uint16_t kCharacterDevice = 0x80;
}  // namespace device_info

enum class PortOpen : uint8_t {
  kOpened,
  kBadOptions,   // an option text the port cannot take
  kUnavailable,  // the port cannot be opened
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The current drive's letter, upper case.
  virtual char CurrentDrive() = 0;
  // The current directory of `drive` without drive and leading backslash,
  // components separated by backslashes, empty for the root; nothing for an
  // unknown drive.
  virtual std::optional<std::string> CurrentDirectory(char drive) = 0;

  // Opens a full path ("C:\DIR\NAME.EXT") for reading only, in compatibility
  // sharing mode.
  virtual HostStatus Open(std::string_view full_path, FileHandle& handle) = 0;
  // Reads up to `into.size()` bytes; `count` 0 means the end of the data.
  virtual HostStatus Read(FileHandle handle, std::span<uint8_t> into,
                          uint16_t& count) = 0;
  // Closes the handle. The handle is gone afterwards even when the close is
  // refused.
  virtual HostStatus Close(FileHandle handle) = 0;

  // The device information word of an open handle (bits above).
  virtual uint16_t DeviceInformation(FileHandle handle) = 0;
  // Switches a character device to raw mode: bytes as they come, no echo, no
  // translation. Closing the handle restores the old mode.
  virtual HostStatus SetRawMode(FileHandle handle) = 0;

  // The extended error information of the last refused call: nothing when the
  // platform offers none.
  virtual std::optional<HostError> ExtendedError() = 0;

  // Opens serial port `port` (1 or 2) for input with an option text
  // "[speed][,parity[,data[,stop]]]". Its data ends at hang-up; a read that
  // waits too long for a byte fails with the fault kNotReady.
  virtual PortOpen OpenSerialPort(int port, std::string_view options,
                                  FileHandle& handle) = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_FILES_FILE_SYSTEM_H_
