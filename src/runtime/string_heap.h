// The string space's blocks: the area of the data segment that holds the
// bytes of every text that is not a literal, allocated next-fit from a roving
// position, merged and compacted in place, and the file-control-block area
// it shares its end with.
#ifndef ZORVELIN_RUNTIME_STRING_HEAP_H_
#define ZORVELIN_RUNTIME_STRING_HEAP_H_

#include <array>
#include <cstdint>

#include "runtime/data_segment.h"

namespace zorvelin {

class StringHeap {
 public:
  // The longest text, and so the largest block a text asks for.
  static constexpr int16_t kMaxLength = 32767;

  // The bytes a block in use takes for a text of `length` bytes: the owner
  // word and the bytes, padded to an even count.
  static constexpr uint16_t BlockBytes(uint16_t length) {
    return static_cast<uint16_t>(2 + ((length + 1u) & ~1u));
  }

  // One free block over the whole area, the roving position at its start.
  explicit StringHeap(DataSegment& segment);

  StringHeap(const StringHeap&) = delete;
  StringHeap& operator=(const StringHeap&) = delete;

  // A block for `length` bytes (at least 1) owned by the descriptor at
  // `owner`; returns the place of the bytes. Tries the roving position, then
  // merging scans, then the free file-area space at the end, then compacts.
  // Raises `kOutOfStringSpace` when even that leaves too little.
  uint16_t Allocate(uint16_t length, uint16_t owner);
  // Frees the block of the descriptor at `descriptor`, if it has one in the
  // string space (a literal's or an empty text's bytes lie elsewhere).
  void FreeBlockOf(uint16_t descriptor);

  // Takes `size` bytes (even) for a file control block and returns their
  // place. When the area has no room the string space gives it its free end
  // block; if that is not enough it compacts and gives up its free end again;
  // otherwise raises `kOutOfMemory`, "Out of memory".
  uint16_t AllocateFileBlock(uint16_t size);
  // Frees a file control block. The space goes back to the string space the
  // next time the string space runs short.
  void FreeFileBlock(uint16_t place);

  // Total bytes of blocks the string space could hand out now, after merging,
  // taking back free file-block space and compacting (for tests).
  uint16_t AvailableBytes();

  // How often each step of allocation has found the block (for benchmarks).
  struct Statistics {
    uint32_t quick_fits = 0;      // at the roving position
    uint32_t scan_fits = 0;       // after merging scans
    uint32_t take_back_fits = 0;  // after taking back file-area space
    uint32_t compactions = 0;
    uint32_t failures = 0;  // error `kOutOfStringSpace`
  };
  const Statistics& statistics() const { return statistics_; }

 private:
  static constexpr uint16_t kEndMarker = 0xFFFF;
  static constexpr int kMaxFileBlocks = 255;

  struct FileBlock {
    uint16_t place = 0;
    uint16_t size = 0;
  };

  uint16_t Word(uint16_t place) const { return segment_.Word(place); }
  void SetWord(uint16_t place, uint16_t value) {
    segment_.SetWord(place, value);
  }
  bool InStringSpace(uint16_t place) const;
  [[noreturn]] void Corrupt() const;

  // The size of the block at `block` (not the end marker), checking that a
  // block in use and its owner agree.
  uint16_t BlockSizeAt(uint16_t block) const;
  bool IsFreeBlock(uint16_t block) const;
  // Merges runs of free blocks from `from` while below `to`; returns the
  // first free block of at least `needed` bytes (0 when none) and notes in
  // `tail` a free block that reaches the end marker.
  uint16_t MergeScan(uint16_t from, uint16_t to, uint32_t needed,
                     uint16_t& tail);
  uint16_t TakeBlock(uint16_t block, uint16_t needed, uint16_t owner);
  bool TryRover(uint16_t needed, uint16_t owner, uint16_t& bytes);
  bool TakeBackFileSpace(uint16_t tail);
  // Slides every block in use down; returns the size of the free block then
  // at the end (0 when none).
  uint16_t Compact();

  bool GiveFreeEndToFileArea();
  uint32_t FindFileGap(uint16_t size) const;
  uint32_t LowestFileBlock() const;

  DataSegment& segment_;
  uint16_t rover_ = DataSegment::kStringSpaceStart;
  uint16_t end_ = DataSegment::kStringSpaceEnd;
  // The control blocks of the file area, in address order.
  std::array<FileBlock, kMaxFileBlocks> file_blocks_{};
  int file_block_count_ = 0;
  Statistics statistics_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_STRING_HEAP_H_
