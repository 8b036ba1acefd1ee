// The 64 KB data segment of one run: static data (text descriptors, literals,
// intermediate slots), the stack reserve, the string space and the file
// control blocks, all addressed by 16-bit places as the 8086 addressed them.
#ifndef ZORVELIN_RUNTIME_DATA_SEGMENT_H_
#define ZORVELIN_RUNTIME_DATA_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorvelin {

class DataSegment {
 public:
  static constexpr std::size_t kSize = 65536;

  // The layout. Static data runs from 0 up to the stack reserve; the string
  // space's blocks follow the stack, 60,986 bytes of them with no file open,
  // and its end marker word sits at kStringSpaceEnd. File control blocks are
  // taken from the top, below the end marker being moved down.
  static constexpr uint16_t kStaticDataStart = 0x0000;
  static constexpr uint16_t kStaticDataEnd = 0x09C4;  // 2,500 bytes
  static constexpr uint16_t kStackReserve = 2048;
  static constexpr uint16_t kStringSpaceStart = kStaticDataEnd + kStackReserve;
  static constexpr uint16_t kStringSpaceCapacity = 60986;
  static constexpr uint16_t kStringSpaceEnd =
      kStringSpaceStart + kStringSpaceCapacity;  // the end marker's place
  static_assert(kStringSpaceEnd + 2 == kSize);

  DataSegment() : bytes_(std::make_unique<uint8_t[]>(kSize)) {}

  uint8_t* At(uint16_t place) { return bytes_.get() + place; }
  const uint8_t* At(uint16_t place) const { return bytes_.get() + place; }

  uint8_t Byte(uint16_t place) const { return bytes_[place]; }
  void SetByte(uint16_t place, uint8_t value) { bytes_[place] = value; }

  // Words are stored low byte first, as the 8086 stored them.
  uint16_t Word(uint16_t place) const {
    return static_cast<uint16_t>(
        bytes_[place] | (bytes_[static_cast<uint16_t>(place + 1)] << 8));
  }
  void SetWord(uint16_t place, uint16_t value) {
    bytes_[place] = static_cast<uint8_t>(value);
    bytes_[static_cast<uint16_t>(place + 1)] = static_cast<uint8_t>(value >> 8);
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_DATA_SEGMENT_H_
