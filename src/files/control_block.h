// One file control block where it lies in the data segment: its fields read
// and written by name, in the block's own byte layout, without a copy.
#ifndef ZORVELIN_FILES_CONTROL_BLOCK_H_
#define ZORVELIN_FILES_CONTROL_BLOCK_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "runtime/data_segment.h"

namespace zorvelin {

// `Segment` is DataSegment, or const DataSegment for a view that only reads.
template <typename Segment>
class BasicControlBlockView {
  static constexpr bool kWritable = !std::is_const_v<Segment>;

 public:
  // The disk buffer's size; the full path follows it.
  static constexpr uint16_t kBufferBytes = 512;

  BasicControlBlockView(Segment& segment, uint16_t place)
      : segment_(segment), place_(place) {}

  uint16_t place() const { return place_; }

  uint8_t mode() const { return Byte(kModeAt); }
  uint16_t handle() const { return Word(kHandleAt); }
  uint8_t device_code() const { return Byte(kDeviceCodeAt); }
  uint8_t width() const { return Byte(kWidthAt); }
  uint8_t flags() const { return Byte(kFlagsAt); }
  uint16_t buffer_size() const { return Word(kBufferSizeAt); }
  uint32_t random_position() const {
    return Word(kRandomPositionAt) |
           (static_cast<uint32_t>(Word(kRandomPositionAt + 2)) << 16);
  }
  uint16_t fill_count() const { return Word(kFillCountAt); }
  uint16_t record_high() const { return Word(kRecordHighAt); }
  uint16_t read_position() const { return Word(kReadPositionAt); }
  uint8_t column() const { return Byte(kColumnAt); }
  // The byte at `index` of the disk buffer.
  uint8_t buffered(uint16_t index) const {
    return Byte(static_cast<uint16_t>(kBufferAt + index));
  }
  // The path up to its zero byte.
  std::string_view full_path() const {
    return reinterpret_cast<const char*>(segment_.At(At(kFullPathAt)));
  }

  void set_mode(uint8_t value) requires kWritable { SetByte(kModeAt, value); }
  void set_handle(uint16_t value) requires kWritable {
    SetWord(kHandleAt, value);
  }
  void set_device_code(uint8_t value) requires kWritable {
    SetByte(kDeviceCodeAt, value);
  }
  void set_width(uint8_t value) requires kWritable { SetByte(kWidthAt, value); }
  void set_flags(uint8_t value) requires kWritable { SetByte(kFlagsAt, value); }
  void set_buffer_size(uint16_t value) requires kWritable {
    SetWord(kBufferSizeAt, value);
  }
  void set_random_position(uint32_t value) requires kWritable {
    SetWord(kRandomPositionAt, static_cast<uint16_t>(value));
    SetWord(kRandomPositionAt + 2, static_cast<uint16_t>(value >> 16));
  }
  void set_fill_count(uint16_t value) requires kWritable {
    SetWord(kFillCountAt, value);
  }
  void set_record_high(uint16_t value) requires kWritable {
    SetWord(kRecordHighAt, value);
  }
  void set_read_position(uint16_t value) requires kWritable {
    SetWord(kReadPositionAt, value);
  }
  void set_column(uint8_t value) requires kWritable {
    SetByte(kColumnAt, value);
  }
  // The first `size` bytes of the disk buffer, for a read to fill.
  std::span<uint8_t> buffer(uint16_t size) requires kWritable {
    return {segment_.At(At(kBufferAt)), size};
  }
  // Every byte of a block of `size` bytes to zero.
  void Clear(uint16_t size) requires kWritable {
    std::memset(segment_.At(place_), 0, size);
  }
  // Stores as much of `path` as a block of `size` bytes holds, and its zero
  // byte.
  void set_full_path(std::string_view path, uint16_t size) requires kWritable {
    const std::size_t room = size - kFullPathAt - 1;
    const std::size_t kept = std::min(path.size(), room);
    std::memcpy(segment_.At(At(kFullPathAt)), path.data(), kept);
    segment_.SetByte(static_cast<uint16_t>(At(kFullPathAt) + kept), 0);
  }

 private:
  // The fields, at these offsets from the block's start.
  static constexpr uint16_t kModeAt = 0;            // 8 bits
  static constexpr uint16_t kHandleAt = 1;          // 16 bits
  static constexpr uint16_t kDeviceCodeAt = 3;      // 8 bits
  static constexpr uint16_t kWidthAt = 4;           // 8 bits
  static constexpr uint16_t kFlagsAt = 5;           // 8 bits
  static constexpr uint16_t kBufferSizeAt = 6;      // 16 bits
  static constexpr uint16_t kRandomPositionAt = 8;  // 32 bits
  static constexpr uint16_t kFillCountAt = 12;      // 16 bits
  static constexpr uint16_t kRecordHighAt = 14;     // 16 bits
  static constexpr uint16_t kReadPositionAt = 16;   // 16 bits
  static constexpr uint16_t kColumnAt = 18;         // 8 bits
  static constexpr uint16_t kBufferAt = 19;         // kBufferBytes bytes
  static constexpr uint16_t kFullPathAt = kBufferAt + kBufferBytes;

  uint16_t At(uint16_t offset) const {
    return static_cast<uint16_t>(place_ + offset);
  }
  uint8_t Byte(uint16_t offset) const { return segment_.Byte(At(offset)); }
  uint16_t Word(uint16_t offset) const { return segment_.Word(At(offset)); }
  void SetByte(uint16_t offset, uint8_t value) {
    segment_.SetByte(At(offset), value);
  }
  void SetWord(uint16_t offset, uint16_t value) {
    segment_.SetWord(At(offset), value);
  }

  Segment& segment_;
  uint16_t place_;
};

using ControlBlockView = BasicControlBlockView<DataSegment>;
using ConstControlBlockView = BasicControlBlockView<const DataSegment>;

}  // namespace zorvelin

#endif  // ZORVELIN_FILES_CONTROL_BLOCK_H_
