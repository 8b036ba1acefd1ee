// Channels and file control blocks: opening the song file (or a built-in
// device) for input by the file name rules, reading it byte by byte and line
// by line, and closing it.
#ifndef ZORVELIN_FILES_FILE_TABLE_H_
#define ZORVELIN_FILES_FILE_TABLE_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "files/control_block.h"
#include "runtime/string_space.h"

namespace zorvelin {

class FileSystem;  // files/file_system.h
struct HostStatus;

// A copy of one channel's file control block as it stands in the data
// segment, field by field.
struct ControlBlockFields {
  uint16_t place = 0;  // where the block starts in the data segment
  uint16_t size = 0;   // the bytes it takes from the file-control-block area
  uint8_t mode = 0;
  uint16_t handle = 0;
  uint8_t device_code = 0;
  uint8_t width = 0;
  uint8_t flags = 0;
  uint16_t buffer_size = 0;
  uint32_t random_position = 0;
  uint16_t fill_count = 0;
  uint16_t record_high = 0;
  uint16_t read_position = 0;
  uint8_t column = 0;
  std::string full_path;
};

class FileTable {
 public:
  static constexpr int16_t kSongChannel = 1;
  static constexpr int16_t kKeyboard = 0;  // the source of input by default

  // The mode and flag bits of a file control block.
  static constexpr uint8_t kModeInput = 0x01;
  static constexpr uint8_t kFlagConsoleInput = 0x01;
  static constexpr uint8_t kFlagConsoleOutput = 0x02;
  static constexpr uint8_t kFlagHasMore = 0x04;
  static constexpr uint8_t kFlagCharacterDevice = 0x80;

  // A control block takes this much and the full path (with its zero byte,
  // rounded down to even) of the file-control-block area.
  static constexpr uint16_t kControlBlockBytes = 544;
  static constexpr uint16_t kDiskBufferBytes = ControlBlockView::kBufferBytes;
  static constexpr int kChunkBytes = 255;  // a line is collected in these

  // File control blocks are taken from `space`'s file-control-block area;
  // files are opened through `files`. Made before any procedure runs: the
  // line chunk goes into static data.
  FileTable(StringSpace& space, FileSystem& files);
  ~FileTable();  // closes every open channel, ignoring refusals

  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Opens `name` for input on `channel` (record length -1 for the default).
  // Consumes `name` where it is an intermediate. Raises
  // `kIllegalFunctionCall`, `kOutOfMemory`, `kBadFileNameOrNumber` to
  // `kDeviceIoError`, `kBadFileName`, `kDeviceUnavailable`,
  // `kPermissionDenied`, `kPathFileAccessError`, `kPathNotFound` and the
  // critical-error codes.
  void OpenForInput(Text name, int16_t channel, int16_t record_length);
  // Closes each listed channel that is open; an empty list closes all.
  void CloseFile(std::initializer_list<int16_t> channels);
  void CloseAll();

  // -1 when no more data can be read from `channel`, else 0.
  int16_t AtEndOfFile(int16_t channel);
  // Reads one line of `channel` into the text variable `variable`.
  void ReadLine(int16_t channel, Text variable);

  bool IsOpen(int16_t channel) const;
  // The channel input comes from: kKeyboard except while a line is read.
  int16_t InputSource() const { return input_source_; }
  // The fields of an open channel's control block.
  std::optional<ControlBlockFields> ControlBlock(int16_t channel) const;

 private:
  static constexpr int kEndMark = -1;

  uint16_t BlockOf(int16_t channel) const;
  // The control block of an open channel.
  ControlBlockView Block(int16_t channel);
  uint16_t MakeBlock(uint16_t handle, uint8_t device_code,
                     std::string_view full_path);
  void ReleaseChannel(int16_t channel);
  void OpenDevice(uint8_t code, std::string_view name, int16_t channel);
  void CloseChannel(int16_t channel);
  [[noreturn]] void RaiseOpenError(const HostStatus& status);
  [[noreturn]] void RaiseReadError(int16_t channel, const HostStatus& status);
  bool SharingOrLockViolation();

  // One byte of the channel or kEndMark; PutBack gives the byte just read
  // back.
  int ReadByte(int16_t channel);
  void PutBack(int16_t channel);

  // The line chunk, a fixed buffer in static data outside the string space,
  // seen through a descriptor of its own.
  void SetChunkLength(uint16_t length);
  Text CollectLine(int16_t channel, int first);

  StringSpace& space_;
  FileSystem& files_;
  std::array<uint16_t, 256> blocks_{};  // by channel; 0 when closed
  // The platform closed the handle itself (after a critical error).
  std::array<bool, 256> handle_gone_{};
  int16_t input_source_ = kKeyboard;
  Text chunk_;
  uint16_t chunk_bytes_ = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_FILES_FILE_TABLE_H_
