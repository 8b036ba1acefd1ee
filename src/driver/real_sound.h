// The program's sound: the backend that ZORVELIN_AUDIO chooses, with the
// tone generator built on its ports, and what the run must do with it at
// its end; and the song files a run opens, so a render never replaces one.
#ifndef ZORVELIN_DRIVER_REAL_SOUND_H_
#define ZORVELIN_DRIVER_REAL_SOUND_H_

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "driver/program.h"
#include "platform/files/posix_file_system.h"

namespace zorvelin {

class SoundBackend;

// The host's file services, noting the device and inode of every regular
// file opened through them.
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

// The sound of one run. The backend is opened when a song is about to play
// and finished after the program has ended, so that a render that cannot be
// completed still turns the run into a failure.
class RealSound {
 public:
  // `zorvelin_audio` is the value of ZORVELIN_AUDIO, null when unset. A
  // render never replaces a file that `song_files` has opened; null for a
  // run that reads none. What goes wrong is said on `diagnostics` (standard
  // error, kept apart from the screen).
  RealSound(const char* zorvelin_audio, const NotingFileSystem* song_files,
            std::FILE* diagnostics);

  // For ProgramServices::open_sound. A device that cannot be had is said on
  // standard error and the tune plays silently; a render target that cannot
  // be had is said on standard error and null is returned.
  std::unique_ptr<SoundOutput> Open();
  // Once the generator is gone and the terminal handed back: finishes the
  // backend (a render replaces its target) and closes it. False when that
  // failed, said in one line on standard error.
  bool Finish();
  // The run ends by a signal: a render in progress is thrown away. Safe from
  // the signal thread.
  void Abandon();

 private:
  std::optional<std::string> audio_;
  const NotingFileSystem* song_files_;
  std::FILE* diagnostics_;
  std::mutex mutex_;  // the backend, between the run and the signal thread
  std::shared_ptr<SoundBackend> backend_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_REAL_SOUND_H_
