// The file services on Linux: one drive C: over the host root with the
// working directory as its current directory, DOS names resolved against the
// host's directories component by component, NUL and CON as devices, and the
// serial ports through termios.
#ifndef ZORVELIN_PLATFORM_FILES_POSIX_FILE_SYSTEM_H_
#define ZORVELIN_PLATFORM_FILES_POSIX_FILE_SYSTEM_H_

#include <termios.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace zorvelin {

// The 8.3 form of a host file name, upper-cased. A name without a dot is cut
// as a typed name is (at most eight characters, a ninth starts the extension
// behind an inserted dot, at most three after it: "verylongname" is
// VERYLONG.NAM). In a name with a dot the extension is the first three
// characters after the last dot and the base what stands before it, its dots
// left out, cut to eight ("my.song.text" is MYSONG.TEX). Nothing for a name
// that no typed name could reach (empty, or nothing but dots before the
// last dot, as ".hidden").
std::optional<std::string> ShortNameOf(std::string_view host_name);

// A serial port's settings from its option text
// "[speed][,parity[,data[,stop]]]"; an empty field keeps the default
// 9600,N,8,1. Nothing for a text the ports cannot take.
struct SerialSettings {
  int speed_baud = 9600;
  char parity = 'N';  // N, E, O, S (space) or M (mark)
  int data_bits = 8;
  int stop_bits = 1;
  friend bool operator==(const SerialSettings&,
                         const SerialSettings&) = default;
};
std::optional<SerialSettings> ParseSerialOptions(std::string_view options);

// How the host's errors read as DOS's: the refusal of an open that failed
// with `err`, and of a read.
HostStatus OpenRefusalFor(int err);
HostStatus ReadRefusalFor(int err);

struct PosixFileSystemOptions {
  // The directory that is C:'s current directory; empty for the process's
  // working directory.
  std::string working_directory;
  // The host devices behind COM1: and COM2:.
  std::array<std::string, 2> serial_ports = {"/dev/ttyS0", "/dev/ttyS1"};
  // How long a serial port may stay silent before a read fails.
  std::chrono::milliseconds serial_timeout{30000};
  // The controlling terminal, behind CON.
  std::string console = "/dev/tty";
};

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() : PosixFileSystem(PosixFileSystemOptions{}) {}
  explicit PosixFileSystem(PosixFileSystemOptions options);
  // Closes what is still open, restoring terminal modes.
  ~PosixFileSystem() override;

  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  char CurrentDrive() override { return 'C'; }
  std::optional<std::string> CurrentDirectory(char drive) override;
  HostStatus Open(std::string_view full_path, FileHandle& handle) override;
  HostStatus Read(FileHandle handle, std::span<uint8_t> into,
                  uint16_t& count) override;
  HostStatus Close(FileHandle handle) override;
  uint16_t DeviceInformation(FileHandle handle) override;
  HostStatus SetRawMode(FileHandle handle) override;
  std::optional<HostError> ExtendedError() override { return last_error_; }
  PortOpen OpenSerialPort(int port, std::string_view options,
                          FileHandle& handle) override;

  // The host path that a full path names, or the refusal opening it would
  // meet before the host's own open: the resolution of a DOS name.
  struct Resolution {
    HostStatus status;
    std::string host_path;
    enum class Device : uint8_t { kNone, kNul, kCon } device = Device::kNone;
  };
  Resolution Resolve(std::string_view full_path) const;

 private:
  struct OpenFile {
    int fd = -1;
    bool serial = false;
    bool console = false;
    bool null_device = false;
    std::optional<termios> saved_mode;
  };

  HostStatus Fail(HostStatus status);
  HostStatus AddHandle(OpenFile file, FileHandle& handle);
  HostStatus ReadSerial(const OpenFile& file, std::span<uint8_t> into,
                        uint16_t& count);

  PosixFileSystemOptions options_;
  std::map<FileHandle, OpenFile> open_;
  std::optional<HostError> last_error_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_FILES_POSIX_FILE_SYSTEM_H_
