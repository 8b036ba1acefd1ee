// The file table over a file system that fails on command: the song file, a
// serial port, the keyboard, the output-only devices and typed names are
// opened, read line by line and closed while the input chooses which host
// call fails (the open, the n-th read or the close) and how (a refusal with
// DOS's error code or a critical error with its fault code), and what the
// extended error information says. Every error raised is the one the error
// tables give for that failure; a channel that failed to open is not open;
// after the end of the run's closing of every channel no host handle is left
// open; an opened file's control block holds what opening puts there.
//
// Input: byte 0 the name and the device set-up, byte 1 the failing call and
// the read it hits, byte 2 the failure, byte 3 the extended error, byte 4 the
// channel, byte 5 the record length; then, for a serial port or a typed
// name, the option text or the name up to a zero byte; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "files/fake_file_system.h"
#include "files/file_system.h"
#include "files/file_table.h"
#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

using testing::FakeFileSystem;

enum class Name : uint8_t {
  kSongFile,
  kCom1,
  kCom2,
  kKeyboard,
  kOutputDevice,
  kPipe,
  kTyped,
  kEveryChannel,  // the song file on channel after channel until none is left
};

enum class FailingCall : uint8_t { kNone, kOpen, kRead, kClose };

constexpr HostError kRefusals[] = {
    HostError::kFileNotFound,     HostError::kPathNotFound,
    HostError::kTooManyOpenFiles, HostError::kAccessDenied,
    HostError::kInvalidHandle,    HostError::kReadFault,
    HostError::kGeneralFailure,   HostError::kSharingViolation,
    HostError::kLockViolation,
};
constexpr HostFault kFaults[] = {
    HostFault::kWriteProtected, HostFault::kUnknownUnit, HostFault::kNotReady,
    HostFault::kUnknownMedia,   HostFault::kOutOfPaper,  HostFault::kWriteFault,
    HostFault::kGeneralFailure,
};
constexpr std::string_view kOutputDevices[] = {
    "SCRN:", "CONS:", "LPT1:", "LPT2:", "lpt3:x"};

bool IsViolation(std::optional<HostError> extended) {
  return extended == HostError::kSharingViolation ||
         extended == HostError::kLockViolation;
}

// The critical-error table, written out: the error in place of an operation
// abandoned for `fault`.
uint16_t ExpectedCritical(HostFault fault, bool character_device,
                          bool violation) {
  if (violation) {
    return error::kPermissionDenied;
  }
  switch (fault) {
    case HostFault::kWriteProtected:
      return error::kPermissionDenied;
    case HostFault::kUnknownUnit:
      return error::kDeviceUnavailable;
    case HostFault::kNotReady:
      return character_device ? error::kDeviceTimeout : error::kDiskNotReady;
    case HostFault::kUnknownMedia:
      return character_device ? error::kDeviceIoError : error::kDiskMediaError;
    case HostFault::kOutOfPaper:
      return error::kOutOfPaper;
    case HostFault::kWriteFault:
      return error::kDeviceFault;
    default:
      return error::kDeviceIoError;
  }
}

// An open refused by the host, before any handle exists.
uint16_t ExpectedOpenError(const HostStatus& status, bool violation) {
  if (status.fault) {
    return ExpectedCritical(*status.fault, false, violation);
  }
  switch (status.error) {
    case HostError::kPathNotFound:
      return error::kPathNotFound;
    case HostError::kAccessDenied:
      return violation ? error::kPermissionDenied : error::kPathFileAccessError;
    default:
      return error::kFileNotFound;
  }
}

// A read or a close refused on an open channel.
uint16_t ExpectedChannelError(const HostStatus& status, bool character_device,
                              bool violation) {
  if (status.fault) {
    return ExpectedCritical(*status.fault, character_device, violation);
  }
  if (character_device) {
    return error::kDeviceIoError;
  }
  return violation ? error::kPermissionDenied : error::kPathFileAccessError;
}

// Whatever opening a typed name may raise.
bool OpenMayRaise(uint16_t code) {
  for (uint16_t allowed :
       {error::kIllegalFunctionCall, error::kOutOfMemory, error::kDeviceTimeout,
        error::kDeviceFault, error::kOutOfPaper, error::kBadFileNameOrNumber,
        error::kFileNotFound, error::kBadFileMode, error::kFileAlreadyOpen,
        error::kDeviceIoError, error::kBadFileName, error::kDeviceUnavailable,
        error::kPermissionDenied, error::kDiskNotReady, error::kDiskMediaError,
        error::kPathFileAccessError, error::kPathNotFound}) {
    if (code == allowed) {
      return true;
    }
  }
  return false;
}

template <typename Action>
uint16_t ErrorOf(Action action) {
  try {
    action();
  } catch (const RaisedError& raised) {
    return raised.code();
  }
  return 0;
}

struct Setup {
  Name name;
  PortOpen port;
  bool character_device;
  bool raw_refused;
  FailingCall failing;
  int failing_read;
  HostStatus failure;
  std::optional<HostError> extended;
  int16_t channel;
  int16_t record_length;
  std::string typed;  // the option text or the typed name
  std::string data;
};

Setup Decode(const uint8_t* data, std::size_t size) {
  Setup s;
  s.name = static_cast<Name>(data[0] & 7);
  s.port = static_cast<PortOpen>(((data[0] >> 3) & 3) % 3);
  s.character_device = (data[0] & 0x20) != 0;
  s.raw_refused = (data[0] & 0x40) != 0;
  s.failing = static_cast<FailingCall>(data[1] & 3);
  s.failing_read = data[1] >> 2;
  if (data[2] & 0x80) {
    s.failure =
        HostStatus::Critical(kFaults[(data[2] & 0x7F) % std::size(kFaults)]);
  } else {
    s.failure = HostStatus::Refused(kRefusals[data[2] % std::size(kRefusals)]);
  }
  switch (data[3] & 3) {
    case 0:
      s.extended = std::nullopt;  // a platform that offers none
      break;
    case 1:
      s.extended = s.failure.error;
      break;
    case 2:
      s.extended = HostError::kSharingViolation;
      break;
    default:
      s.extended = HostError::kLockViolation;
  }
  // Mostly the song channel; now and then one outside 1 to 255.
  s.channel = data[4] == 0 ? 0 : data[4] == 0xFF ? 256 : data[4] % 4 + 1;
  s.record_length = data[5] == 0   ? 0
                    : data[5] == 1 ? -5
                    : data[5] == 2 ? 128
                                   : -1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  if (s.name == Name::kCom1 || s.name == Name::kCom2 ||
      s.name == Name::kTyped) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    s.typed = std::string(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  s.data = std::string(rest);
  return s;
}

std::string NameOf(const Setup& s) {
  switch (s.name) {
    case Name::kCom1:
      return "COM1:" + s.typed;
    case Name::kCom2:
      return "com2:" + s.typed;
    case Name::kKeyboard:
      return "KYBD:";
    case Name::kOutputDevice:
      return std::string(kOutputDevices[s.data.size() % 5]);
    case Name::kPipe:
      return "PIPE:";
    case Name::kTyped:
      return s.typed;
    default:
      return "SONG.TXT";
  }
}

class Run {
 public:
  explicit Run(const Setup& setup) : s_(setup) {
    FakeFileSystem::File& file = files_.files["C:\\SONG.TXT"];
    file.bytes = s_.data;
    if (s_.name == Name::kEveryChannel) {
      return;  // a plain file that never fails
    }
    file.device_info =
        s_.character_device ? device_info::kCharacterDevice | 0x01 : 0x0002;
    file.raw_refused = s_.raw_refused;
    file.extended = s_.extended;
    files_.port_result = s_.port;
    files_.port_bytes = s_.data;
    files_.port_failures.extended = s_.extended;
    FakeFileSystem::File& failing = IsPort() ? files_.port_failures : file;
    switch (s_.failing) {
      case FailingCall::kOpen:
        file.open_refusal = s_.failure;
        break;
      case FailingCall::kRead:
        failing.fail_read = s_.failing_read;
        failing.read_refusal = s_.failure;
        break;
      case FailingCall::kClose:
        failing.close_refusal = s_.failure;
        break;
      case FailingCall::kNone:
        break;
    }
  }

  void Go() {
    if (s_.name == Name::kEveryChannel) {
      EveryChannel();
    } else {
      OpenReadClose();
    }
    // The end of the run closes what is still open, its refusals ignored.
    ErrorOf([&] { table_.CloseAll(); });
    for (int16_t channel = 1; channel <= 255; ++channel) {
      if (table_.IsOpen(channel)) {
        Fail("a channel stayed open after every channel was closed");
      }
    }
    if (files_.open_handles != 0) {
      Fail("a host handle stayed open after every channel was closed");
    }
  }

 private:
  bool IsPort() const {
    return s_.name == Name::kCom1 || s_.name == Name::kCom2;
  }
  bool Violation() const { return IsViolation(s_.extended); }

  uint16_t Open(const std::string& name, int16_t channel,
                int16_t record_length) {
    return ErrorOf([&] {
      table_.OpenForInput(space_.MakeIntermediate(AsBytes(name)), channel,
                          record_length);
    });
  }

  // What opening must raise, when the set-up decides it alone.
  std::optional<uint16_t> ExpectedOpen() const {
    if (s_.name == Name::kTyped) {
      return std::nullopt;
    }
    if (s_.channel < 1 || s_.channel > 255) {
      return error::kBadFileNameOrNumber;
    }
    if (s_.record_length != -1 && s_.record_length < 1) {
      return error::kIllegalFunctionCall;
    }
    switch (s_.name) {
      case Name::kCom1:
      case Name::kCom2:
        return s_.port == PortOpen::kOpened       ? 0
               : s_.port == PortOpen::kBadOptions ? error::kBadFileName
                                                  : error::kDeviceUnavailable;
      case Name::kKeyboard:
        return 0;
      case Name::kOutputDevice:
        return error::kBadFileMode;
      case Name::kPipe:
        return error::kDeviceUnavailable;
      default:
        break;
    }
    if (s_.failing == FailingCall::kOpen) {
      return ExpectedOpenError(s_.failure, Violation());
    }
    if (s_.character_device && s_.raw_refused) {
      return error::kDeviceIoError;
    }
    return 0;
  }

  // The control block of the opened channel; true when it is a file's.
  bool CheckBlock() const {
    const std::optional<ControlBlockFields> block =
        table_.ControlBlock(s_.channel);
    if (!block) {
      Fail("an opened channel without a control block");
    }
    if (block->mode != FileTable::kModeInput ||
        !(block->flags & FileTable::kFlagHasMore)) {
      Fail("an opened channel not in input mode with more to read");
    }
    const bool file = block->device_code == 0;
    if (s_.name == Name::kSongFile && !file) {
      Fail("the song file opened as a built-in device");
    }
    if (file) {
      // The song file is the only file there is.
      const bool device = s_.character_device;
      if (block->full_path != "C:\\SONG.TXT" ||
          block->buffer_size != (device ? 1 : 512) ||
          ((block->flags & FileTable::kFlagCharacterDevice) != 0) != device) {
        Fail("the song file's control block is not as opening makes it");
      }
    } else if (block->buffer_size != 1 ||
               !(block->flags & FileTable::kFlagCharacterDevice)) {
      Fail("a device's control block is not a character device's");
    }
    return file;
  }

  void OpenReadClose() {
    const uint16_t opened = Open(NameOf(s_), s_.channel, s_.record_length);
    const std::optional<uint16_t> expected = ExpectedOpen();
    if (expected && opened != *expected) {
      Fail("opening raised another error than the tables give");
    }
    if (!expected && opened != 0 && !OpenMayRaise(opened)) {
      Fail("opening a typed name raised an error opening does not raise");
    }
    if (opened != 0) {
      if (table_.IsOpen(s_.channel) || files_.open_handles != 0) {
        Fail("a channel that failed to open is open, or its handle");
      }
      return;
    }
    const bool file = CheckBlock();
    if (Open(NameOf(s_), s_.channel, s_.record_length) !=
        error::kFileAlreadyOpen) {
      Fail("opening an open channel again did not raise 55");
    }
    const bool character_device = !file || s_.character_device;
    const bool keyboard = table_.ControlBlock(s_.channel)->device_code == 0xFF;
    // The failures are set on the song file, or on the port when one is
    // named; a failure of the read calls is met at the read it counts.
    const bool failures_here = file || IsPort();
    const bool read_fails = s_.failing == FailingCall::kRead && failures_here;
    std::size_t line_bytes = 0;
    uint16_t read_error = 0;
    Text line = space_.NewVariable();
    for (std::size_t lines = 0; read_error == 0; ++lines) {
      int16_t at_end = 0;
      read_error = ErrorOf([&] { at_end = table_.AtEndOfFile(s_.channel); });
      if (read_error != 0 || at_end != 0) {
        break;
      }
      read_error = ErrorOf([&] { table_.ReadLine(s_.channel, line); });
      if (read_error == 0) {
        line_bytes += static_cast<std::size_t>(space_.Length(line));
      }
      if (lines > s_.data.size()) {
        Fail("more lines than the data has bytes");
      }
    }
    if (line_bytes > s_.data.size()) {
      Fail("the lines hold more bytes than the data");
    }
    if (keyboard) {
      if (read_error != error::kIllegalFunctionCall) {
        Fail("the keyboard's end-of-file test did not raise 5");
      }
    } else if (read_error != 0) {
      if (!read_fails) {
        Fail("a read failed that was not made to fail");
      }
      if (read_error != error::kOutOfStringSpace &&
          read_error != error::kIllegalFunctionCall &&
          read_error !=
              ExpectedChannelError(s_.failure, character_device, Violation())) {
        Fail("a failed read raised another error than the tables give");
      }
    }
    if (read_error != 0 && read_fails && s_.failure.fault &&
        files_.open_handles != 0) {
      Fail("a read abandoned for a critical error left its handle open");
    }

    const bool close_fails = s_.failing == FailingCall::kClose && failures_here;
    const uint16_t closed = ErrorOf([&] { table_.CloseFile({s_.channel}); });
    const uint16_t expected_close =
        close_fails
            ? ExpectedChannelError(s_.failure, character_device, Violation())
            : 0;
    if (closed != expected_close) {
      Fail("closing raised another error than the tables give");
    }
    if (table_.IsOpen(s_.channel)) {
      Fail("a closed channel is still open");
    }
  }

  // Channel after channel takes a control block from the string space until
  // none fits: then the error is 7, and nothing else went wrong before.
  void EveryChannel() {
    int opened = 0;
    uint16_t raised = 0;
    for (int16_t channel = 1; channel <= 255 && raised == 0; ++channel) {
      raised = Open("SONG.TXT", channel, -1);
      opened += raised == 0;
    }
    // Each block takes 556 bytes of the 60,986 the string space has.
    if (raised != error::kOutOfMemory || opened != 60986 / 556) {
      Fail("the control blocks did not run out of room as they should");
    }
  }

  const Setup& s_;
  DataSegment segment_;
  StringSpace space_{segment_};
  FakeFileSystem files_;
  FileTable table_{space_, files_};
};

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin::fuzzing;
  if (size < 6) {
    return 0;
  }
  const Setup setup = Decode(data, size);
  Run run(setup);
  run.Go();
  return 0;
}
