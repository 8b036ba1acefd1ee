#include "files/file_table.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "files/critical_error.h"
#include "files/file_names.h"
#include "files/file_system.h"
#include "runtime/error.h"
#include "runtime/text_primitives.h"

namespace zorvelin {
namespace {

constexpr uint16_t kNoHandle = 0xFFFF;
constexpr uint8_t kWidthUnlimited = 0xFF;

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

bool ValidChannel(int16_t channel) { return channel >= 1 && channel <= 255; }

// The block's size: the fixed part and the path with its zero byte, rounded
// down to an even count.
uint16_t BlockSizeFor(std::size_t path_length) {
  const std::size_t p = (path_length + 1) & ~std::size_t{1};
  return static_cast<uint16_t>(
      std::min<std::size_t>(FileTable::kControlBlockBytes + p, 0xFFFE));
}

// A call abandoned for a critical error raises that error's code.
void RaiseIfCritical(const HostStatus& status, bool character_device,
                     bool sharing_or_lock_violation) {
  if (status.fault) {
    RaiseError(CriticalErrorCode(*status.fault, character_device,
                                 sharing_or_lock_violation));
  }
}

// A file refused for a sharing or lock violation gives `kPermissionDenied`,
// else `kPathFileAccessError`.
uint16_t FileAccessErrorCode(bool sharing_or_lock_violation) {
  return sharing_or_lock_violation ? error::kPermissionDenied
                                   : error::kPathFileAccessError;
}

// The numbered error for a refused call on an open channel: the critical
// error's code, else 57 for a device and the access error for a file.
[[noreturn]] void RaiseChannelError(const HostStatus& status,
                                    bool character_device,
                                    bool sharing_or_lock_violation) {
  RaiseIfCritical(status, character_device, sharing_or_lock_violation);
  if (character_device) {
    RaiseError(error::kDeviceIoError);
  }
  RaiseError(FileAccessErrorCode(sharing_or_lock_violation));
}

}  // namespace

FileTable::FileTable(StringSpace& space, FileSystem& files)
    : space_(space), files_(files) {
  // The chunk's bytes follow a literal's descriptor in static data; the
  // chunk's own descriptor points at them, so that Concat and Substring read
  // the chunk where it is, without a copy in the string space.
  const Text storage = space_.Literal(std::string(kChunkBytes + 1, '\0'));
  chunk_bytes_ =
      space_.segment().Word(static_cast<uint16_t>(storage.place + 2));
  chunk_ = space_.NewVariable();
  space_.segment().SetWord(static_cast<uint16_t>(chunk_.place + 2),
                           chunk_bytes_);
  SetChunkLength(0);
}

FileTable::~FileTable() {
  for (int16_t channel = 1; channel <= 255; ++channel) {
    if (blocks_[channel] != 0) {
      const uint16_t handle = Block(channel).handle();
      if (!handle_gone_[channel] && handle != kNoHandle) {
        files_.Close(handle);
      }
      ReleaseChannel(channel);
    }
  }
}

// --- Control blocks ----------------------------------------------------------

bool FileTable::IsOpen(int16_t channel) const {
  return ValidChannel(channel) && blocks_[channel] != 0;
}

uint16_t FileTable::BlockOf(int16_t channel) const {
  if (!IsOpen(channel)) {
    RaiseError(error::kBadFileNameOrNumber);
  }
  return blocks_[channel];
}

ControlBlockView FileTable::Block(int16_t channel) {
  return ControlBlockView(space_.segment(), blocks_[channel]);
}

uint16_t FileTable::MakeBlock(uint16_t handle, uint8_t device_code,
                              std::string_view full_path) {
  const uint16_t size = BlockSizeFor(full_path.size());
  const uint16_t place = space_.heap().AllocateFileBlock(size);
  ControlBlockView block(space_.segment(), place);
  block.Clear(size);
  block.set_mode(kModeInput);
  block.set_handle(handle);
  block.set_device_code(device_code);
  block.set_width(kWidthUnlimited);
  block.set_flags(kFlagHasMore);
  block.set_buffer_size(kDiskBufferBytes);
  block.set_random_position(0);
  block.set_fill_count(0);
  block.set_record_high(0);
  block.set_read_position(0);
  block.set_column(0);
  block.set_full_path(full_path, size);
  return place;
}

void FileTable::ReleaseChannel(int16_t channel) {
  space_.heap().FreeFileBlock(blocks_[channel]);
  blocks_[channel] = 0;
  handle_gone_[channel] = false;
}

std::optional<ControlBlockFields> FileTable::ControlBlock(
    int16_t channel) const {
  if (!IsOpen(channel)) {
    return std::nullopt;
  }
  const ConstControlBlockView block(space_.segment(), blocks_[channel]);
  ControlBlockFields fields;
  fields.place = block.place();
  fields.mode = block.mode();
  fields.handle = block.handle();
  fields.device_code = block.device_code();
  fields.width = block.width();
  fields.flags = block.flags();
  fields.buffer_size = block.buffer_size();
  fields.random_position = block.random_position();
  fields.fill_count = block.fill_count();
  fields.record_high = block.record_high();
  fields.read_position = block.read_position();
  fields.column = block.column();
  fields.full_path = block.full_path();
  fields.size = BlockSizeFor(fields.full_path.size());
  return fields;
}

// --- Opening and closing
// -------------------------------------------------------

bool FileTable::SharingOrLockViolation() {
  std::optional<HostError> extended = files_.ExtendedError();
  return extended && (*extended == HostError::kSharingViolation ||
                      *extended == HostError::kLockViolation);
}

void FileTable::RaiseOpenError(const HostStatus& status) {
  const bool violation = SharingOrLockViolation();
  RaiseIfCritical(status, /*character_device=*/false, violation);
  switch (status.error) {
    case HostError::kPathNotFound:
      RaiseError(error::kPathNotFound);
    case HostError::kAccessDenied:
      RaiseError(FileAccessErrorCode(violation));
    default:
      RaiseError(error::kFileNotFound);
  }
}

void FileTable::OpenForInput(Text name, int16_t channel,
                             int16_t record_length) {
  if (space_.Length(name) == 0) {
    RaiseError(error::kBadFileNameOrNumber);
  }
  // The name's bytes are needed after the name has been consumed.
  std::span<const uint8_t> typed = space_.Bytes(name);
  const std::string name_bytes(typed.begin(), typed.end());
  typed = AsBytes(name_bytes);
  const std::optional<uint8_t> device = DeviceCodeOf(typed);
  FullPath path;
  if (!device) {
    path = MakeFullPath(typed, files_);
  }
  if (!ValidChannel(channel)) {
    RaiseError(error::kBadFileNameOrNumber);
  }
  space_.Consume(name);
  if (blocks_[channel] != 0) {
    RaiseError(error::kFileAlreadyOpen);
  }
  if (record_length != -1 && record_length < 1) {
    RaiseError(error::kIllegalFunctionCall);
  }
  if (device) {
    OpenDevice(*device, name_bytes, channel);
    return;
  }

  FileHandle handle = 0;
  const HostStatus opened = files_.Open(path.view(), handle);
  if (!opened.ok()) {
    RaiseOpenError(opened);
  }
  try {
    blocks_[channel] = MakeBlock(handle, device_code::kFile, path.view());
  } catch (const RaisedError&) {
    // Without a control block the file cannot stay open.
    files_.Close(handle);
    throw;
  }

  const uint16_t info = files_.DeviceInformation(handle);
  if (info & device_info::kCharacterDevice) {
    ControlBlockView block = Block(channel);
    block.set_flags(static_cast<uint8_t>(
        block.flags() | (info & (kFlagCharacterDevice | kFlagConsoleInput |
                                 kFlagConsoleOutput))));
    if (!files_.SetRawMode(handle).ok()) {
      ReleaseChannel(channel);
      files_.Close(handle);
      RaiseError(error::kDeviceIoError);
    }
    // A character device gives its bytes one at a time.
    block.set_buffer_size(1);
  }
}

void FileTable::OpenDevice(uint8_t code, std::string_view name,
                           int16_t channel) {
  uint16_t handle = kNoHandle;
  uint8_t flags = kFlagHasMore | kFlagCharacterDevice;
  switch (code) {
    case device_code::kKeyboard:
      flags |= kFlagConsoleInput;
      break;
    case device_code::kCom1:
    case device_code::kCom2: {
      FileHandle port_handle = 0;
      const int port = code == device_code::kCom1 ? 1 : 2;
      switch (files_.OpenSerialPort(port, name.substr(5), port_handle)) {
        case PortOpen::kOpened:
          handle = port_handle;
          break;
        case PortOpen::kBadOptions:
          RaiseError(error::kBadFileName);
        case PortOpen::kUnavailable:
          RaiseError(error::kDeviceUnavailable);
      }
      break;
    }
    case device_code::kPipe:
      RaiseError(error::kDeviceUnavailable);
    default:
      // The screen, the console and the printers only take output.
      RaiseError(error::kBadFileMode);
  }
  try {
    blocks_[channel] = MakeBlock(handle, code, name);
  } catch (const RaisedError&) {
    if (handle != kNoHandle) {
      files_.Close(handle);
    }
    throw;
  }
  ControlBlockView block = Block(channel);
  block.set_flags(flags);
  block.set_buffer_size(1);
}

void FileTable::CloseChannel(int16_t channel) {
  const ControlBlockView block = Block(channel);
  const uint16_t handle = block.handle();
  const bool character_device = block.flags() & kFlagCharacterDevice;
  HostStatus closed;
  if (!handle_gone_[channel] && handle != kNoHandle) {
    closed = files_.Close(handle);
  }
  // The host gives up the handle even when it reports a failure, so the
  // channel is free again whatever the outcome.
  ReleaseChannel(channel);
  if (closed.ok()) {
    return;
  }
  RaiseChannelError(closed, character_device, SharingOrLockViolation());
}

void FileTable::CloseFile(std::initializer_list<int16_t> channels) {
  input_source_ = kKeyboard;
  if (channels.size() == 0) {
    for (int16_t channel = 1; channel <= 255; ++channel) {
      if (blocks_[channel] != 0) {
        CloseChannel(channel);
      }
    }
    return;
  }
  for (int16_t channel : channels) {
    if (IsOpen(channel)) {
      CloseChannel(channel);
    }
  }
}

void FileTable::CloseAll() { CloseFile({}); }

// --- Reading
// -------------------------------------------------------------------

void FileTable::RaiseReadError(int16_t channel, const HostStatus& status) {
  ControlBlockView block = Block(channel);
  const bool character_device = block.flags() & kFlagCharacterDevice;
  const bool violation = SharingOrLockViolation();
  if (status.fault) {
    // The read is abandoned and its handle closed; the channel stays taken
    // until it is closed.
    files_.Close(block.handle());
    handle_gone_[channel] = true;
    block.set_flags(static_cast<uint8_t>(block.flags() & ~kFlagHasMore));
  }
  RaiseChannelError(status, character_device, violation);
}

int FileTable::ReadByte(int16_t channel) {
  ControlBlockView block = Block(channel);
  const uint8_t flags = block.flags();
  if (!(flags & kFlagHasMore)) {
    return kEndMark;
  }
  const uint8_t device = block.device_code();
  if (device == device_code::kKeyboard) {
    // The keyboard device offers no input through a channel.
    RaiseError(error::kIllegalFunctionCall);
  }
  uint16_t position = block.read_position();
  if (position >= block.fill_count()) {
    const uint16_t size = block.buffer_size();
    uint16_t count = 0;
    const HostStatus status =
        files_.Read(block.handle(), block.buffer(size), count);
    if (!status.ok()) {
      RaiseReadError(channel, status);
    }
    if (count == 0) {
      block.set_flags(static_cast<uint8_t>(flags & ~kFlagHasMore));
      return kEndMark;
    }
    block.set_fill_count(std::min(count, size));
    position = 0;
  }
  const uint8_t byte = block.buffered(position);
  // A Ctrl-Z ends a file's data, and a serial line's; it stays unread.
  const bool ends_data = byte == kCtrlZ && (device == device_code::kCom1 ||
                                            device == device_code::kCom2 ||
                                            !(flags & kFlagCharacterDevice));
  if (ends_data) {
    block.set_flags(static_cast<uint8_t>(flags & ~kFlagHasMore));
  } else {
    ++position;
  }
  block.set_read_position(position);
  return ends_data ? kEndMark : byte;
}

void FileTable::PutBack(int16_t channel) {
  ControlBlockView block = Block(channel);
  block.set_read_position(static_cast<uint16_t>(block.read_position() - 1));
}

int16_t FileTable::AtEndOfFile(int16_t channel) {
  BlockOf(channel);
  const ControlBlockView block = Block(channel);
  if (block.device_code() == device_code::kKeyboard) {
    RaiseError(error::kIllegalFunctionCall);
  }
  if (!(block.flags() & kFlagHasMore)) {
    return -1;
  }
  if (ReadByte(channel) == kEndMark) {
    return -1;
  }
  PutBack(channel);
  return 0;
}

void FileTable::SetChunkLength(uint16_t length) {
  space_.segment().SetWord(chunk_.place, length);
}

Text FileTable::CollectLine(int16_t channel, int first) {
  DataSegment& segment = space_.segment();
  const bool built_in_device =
      Block(channel).device_code() != device_code::kFile;
  Text so_far = space_.EmptyText();
  bool have_so_far = false;
  uint16_t in_chunk = 0;
  auto keep = [&](int byte) {
    segment.SetByte(static_cast<uint16_t>(chunk_bytes_ + in_chunk),
                    static_cast<uint8_t>(byte));
    if (++in_chunk < kChunkBytes) {
      return;
    }
    SetChunkLength(in_chunk);
    so_far = have_so_far ? Concat(space_, so_far, chunk_)
                         : space_.MakeIntermediate(std::span<const uint8_t>(
                               segment.At(chunk_bytes_), in_chunk));
    have_so_far = true;
    in_chunk = 0;
  };

  int byte = first;
  while (byte != kEndMark) {
    if (byte == kCarriageReturn) {
      // CR LF ends a line as one; a built-in device ends it at the CR.
      if (!built_in_device) {
        const int next = ReadByte(channel);
        if (next != kLineFeed && next != kEndMark) {
          PutBack(channel);
        }
      }
      break;
    }
    if (byte == kLineFeed) {
      // A line feed does not end a line, nor does a CR straight after line
      // feeds.
      do {
        keep(byte);
        byte = ReadByte(channel);
      } while (byte == kLineFeed);
      if (byte == kCarriageReturn) {
        keep(byte);
        byte = ReadByte(channel);
      }
      continue;
    }
    if (byte != 0) {
      keep(byte);
    }
    byte = ReadByte(channel);
  }

  // The last chunk goes on with a zero byte after it, which a final copy
  // cuts off again; a line shorter than a chunk costs only that copy.
  segment.SetByte(static_cast<uint16_t>(chunk_bytes_ + in_chunk), 0);
  SetChunkLength(static_cast<uint16_t>(in_chunk + 1));
  const Text with_zero = have_so_far ? Concat(space_, so_far, chunk_) : chunk_;
  const int16_t length = space_.Length(with_zero);
  return Substring(space_, with_zero, 1, static_cast<int16_t>(length - 1));
}

void FileTable::ReadLine(int16_t channel, Text variable) {
  BlockOf(channel);
  input_source_ = channel;
  struct KeyboardAgain {
    int16_t& source;
    ~KeyboardAgain() { source = kKeyboard; }
  } keyboard_again{input_source_};

  const int first = ReadByte(channel);
  if (first == kEndMark) {
    RaiseError(error::kInputPastEndOfFile);
  }
  space_.AssignText(variable, CollectLine(channel, first));
}

}  // namespace zorvelin
