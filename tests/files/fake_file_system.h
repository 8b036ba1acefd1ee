// A file system held in memory for the song input tests: files by full path,
// a refusal or a fault injected into any call, and a record of the calls.
#ifndef ZORVELIN_TESTS_SONG_FAKE_FILE_SYSTEM_H_
#define ZORVELIN_TESTS_SONG_FAKE_FILE_SYSTEM_H_

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace zorvelin::testing {

class FakeFileSystem : public FileSystem {
 public:
  struct File {
    std::string bytes;
    uint16_t device_info = 0x0002;  // a file on drive C:
    // Injected failures. `fail_read` counts the read calls on one handle
    // from 0.
    std::optional<HostStatus> open_refusal;
    int fail_read = -1;
    HostStatus read_refusal;
    std::optional<HostStatus> close_refusal;
    bool raw_refused = false;
    // What the extended error information says after a refusal.
    std::optional<HostError> extended;
  };

  // Every path that is not in `files` opens as an empty file when true, is
  // not found when false.
  bool open_anything = false;
  char drive = 'C';
  std::map<char, std::string> directories = {{'C', ""}};
  std::map<std::string, File> files;

  // The record.
  std::vector<std::string> opened;
  std::vector<FileHandle> closed;
  std::vector<uint16_t> read_sizes;
  std::vector<FileHandle> raw_mode;
  std::vector<std::string> port_options;
  int open_handles = 0;

  // The serial ports: what opening one gives, the bytes it receives, and
  // the failures injected into its reads and its close.
  PortOpen port_result = PortOpen::kUnavailable;
  std::string port_bytes;
  File port_failures;

  char CurrentDrive() override { return drive; }

  std::optional<std::string> CurrentDirectory(char d) override {
    auto it = directories.find(d);
    if (it == directories.end()) {
      return std::nullopt;
    }
    return it->second;
  }

  HostStatus Open(std::string_view full_path, FileHandle& handle) override {
    opened.emplace_back(full_path);
    auto it = files.find(std::string(full_path));
    if (it == files.end()) {
      if (!open_anything) {
        extended_ = HostError::kFileNotFound;
        return HostStatus::Refused(HostError::kFileNotFound);
      }
      it = files.emplace(std::string(full_path), File{}).first;
    }
    if (it->second.open_refusal) {
      extended_ = it->second.extended;
      return *it->second.open_refusal;
    }
    handle = next_handle_++;
    handles_[handle] = Handle{&it->second, 0, 0};
    ++open_handles;
    return {};
  }

  HostStatus Read(FileHandle handle, std::span<uint8_t> into,
                  uint16_t& count) override {
    count = 0;
    read_sizes.push_back(static_cast<uint16_t>(into.size()));
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
      return HostStatus::Refused(HostError::kInvalidHandle);
    }
    Handle& open = it->second;
    if (open.reads++ == open.file->fail_read) {
      extended_ = open.file->extended;
      return open.file->read_refusal;
    }
    const std::string& bytes = open.file->bytes;
    const std::size_t n =
        std::min(into.size(), bytes.size() - std::min(bytes.size(), open.at));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(open.at), n,
                into.begin());
    open.at += n;
    count = static_cast<uint16_t>(n);
    return {};
  }

  HostStatus Close(FileHandle handle) override {
    closed.push_back(handle);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
      return HostStatus::Refused(HostError::kInvalidHandle);
    }
    const File* file = it->second.file;
    handles_.erase(it);
    --open_handles;
    if (file != nullptr && file->close_refusal) {
      extended_ = file->extended;
      return *file->close_refusal;
    }
    return {};
  }

  uint16_t DeviceInformation(FileHandle handle) override {
    auto it = handles_.find(handle);
    return it == handles_.end() || it->second.file == nullptr
               ? device_info::kCharacterDevice
               : it->second.file->device_info;
  }

  HostStatus SetRawMode(FileHandle handle) override {
    raw_mode.push_back(handle);
    auto it = handles_.find(handle);
    if (it != handles_.end() && it->second.file != nullptr &&
        it->second.file->raw_refused) {
      return HostStatus::Refused(HostError::kGeneralFailure);
    }
    return {};
  }

  std::optional<HostError> ExtendedError() override { return extended_; }

  PortOpen OpenSerialPort(int port, std::string_view options,
                          FileHandle& handle) override {
    port_options.push_back(std::to_string(port) + ":" + std::string(options));
    if (port_result == PortOpen::kOpened) {
      handle = next_handle_++;
      port_file_ = port_failures;
      port_file_.bytes = port_bytes;
      port_file_.device_info = device_info::kCharacterDevice;
      handles_[handle] = Handle{&port_file_, 0, 0};
      ++open_handles;
    }
    return port_result;
  }

 private:
  struct Handle {
    File* file = nullptr;
    std::size_t at = 0;
    int reads = 0;
  };
  std::map<FileHandle, Handle> handles_;
  FileHandle next_handle_ = 5;
  File port_file_;
  std::optional<HostError> extended_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SONG_FAKE_FILE_SYSTEM_H_
