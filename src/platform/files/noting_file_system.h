// The host's file services, noting the device and inode of every regular
// file opened through them, so that a render can tell that its target is
// the song file itself.
#ifndef ZORVELIN_PLATFORM_FILES_NOTING_FILE_SYSTEM_H_
#define ZORVELIN_PLATFORM_FILES_NOTING_FILE_SYSTEM_H_

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/files/posix_file_system.h"

namespace zorvelin {

class NotingFileSystem : public FileSystem {
 public:
  explicit NotingFileSystem(PosixFileSystem& files) : files_(files) {}

  // Whether `host_path` (links followed) is a file opened so far.
  bool Opened(const std::string& host_path) const;

  char CurrentDrive() override { return files_.CurrentDrive(); }
  std::optional<std::string> CurrentDirectory(char drive) override {
    return files_.CurrentDirectory(drive);
  }
  HostStatus Open(std::string_view full_path, FileHandle& handle) override;
  HostStatus Read(FileHandle handle, std::span<uint8_t> into,
                  uint16_t& count) override {
    return files_.Read(handle, into, count);
  }
  HostStatus Close(FileHandle handle) override { return files_.Close(handle); }
  uint16_t DeviceInformation(FileHandle handle) override {
    return files_.DeviceInformation(handle);
  }
  HostStatus SetRawMode(FileHandle handle) override {
    return files_.SetRawMode(handle);
  }
  std::optional<HostError> ExtendedError() override {
    return files_.ExtendedError();
  }
  PortOpen OpenSerialPort(int port, std::string_view options,
                          FileHandle& handle) override {
    return files_.OpenSerialPort(port, options, handle);
  }

 private:
  PosixFileSystem& files_;
  std::set<std::pair<dev_t, ino_t>> opened_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_FILES_NOTING_FILE_SYSTEM_H_
