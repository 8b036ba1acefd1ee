/*
 * Manages a string space of adjoining blocks, each led by one word, with a marker at end_ and the
 * file blocks above it. An odd word marks a free block and holds its size less 1; an even word is
 * the place of the descriptor that owns the block. Allocation tries the roving position, then
 * merges free neighbours, then takes space back from the file area and at last compacts, which
 * moves texts and updates their descriptors.
 */
#include "runtime/string_heap.h"

#include <algorithm>
#include <cstring>

#include "runtime/error.h"

namespace zorvelin {
namespace {

constexpr uint16_t kStart = DataSegment::kStringSpaceStart;

}  // namespace

StringHeap::StringHeap(DataSegment& segment) : segment_(segment) {
  SetWord(kStart, DataSegment::kStringSpaceCapacity - 1);
  SetWord(end_, kEndMarker);
}

bool StringHeap::InStringSpace(uint16_t place) const {
  return place >= kStart + 2 && place < end_;
}

void StringHeap::Corrupt() const { RaiseFatal(error::kStringSpaceCorrupt); }

bool StringHeap::IsFreeBlock(uint16_t block) const {
  return (Word(block) & 1) != 0;
}

// A free word of 99 means 100 bytes. An owned block stores no size of its own, so its descriptor's
// length must not change while it owns the block.
uint16_t StringHeap::BlockSizeAt(uint16_t block) const {
  const uint16_t word = Word(block);
  uint32_t size;
  if ((word & 1) != 0) {
    size = word + 1u;
  } else {
    // The owner must name this very block as its bytes.
    if (Word(static_cast<uint16_t>(word + 2)) != block + 2u ||
        Word(word) > static_cast<uint16_t>(kMaxLength) || Word(word) == 0) {
      Corrupt();
    }
    size = BlockBytes(Word(word));
  }
  if (block + size > end_) {
    Corrupt();
  }
  return static_cast<uint16_t>(size);
}

// Returns the first free run of at least `needed` bytes that begins before `to`, or 0. Free
// neighbours of 10 and 20 bytes become one block with the word 29. `tail` receives the free run
// that touches the end, if the scan meets it.
uint16_t StringHeap::MergeScan(uint16_t from, uint16_t to, uint32_t needed,
                               uint16_t& tail) {
  uint16_t block = from;
  while (block < to && block != end_) {
    uint32_t size = BlockSizeAt(block);
    if (IsFreeBlock(block)) {
      uint32_t next = block + size;
      while (next != end_ && IsFreeBlock(static_cast<uint16_t>(next))) {
        size += BlockSizeAt(static_cast<uint16_t>(next));
        next = block + size;
      }
      SetWord(block, static_cast<uint16_t>(size - 1));
      // The roving position must stay on a block boundary.
      if (rover_ > block && rover_ < next) {
        rover_ = block;
      }
      if (next == end_) {
        tail = block;
      }
      if (size >= needed) {
        return block;
      }
    }
    block = static_cast<uint16_t>(block + size);
  }
  return 0;
}

uint16_t StringHeap::TakeBlock(uint16_t block, uint16_t needed,
                               uint16_t owner) {
  const uint16_t size = BlockSizeAt(block);
  const auto rest = static_cast<uint16_t>(block + needed);
  // Sizes are even, so a rest has room for its own word: 30 bytes less 12 leave 18, written as 17.
  if (size != needed) {
    SetWord(rest, static_cast<uint16_t>(size - needed - 1));
  }
  rover_ = rest;
  SetWord(block, owner);
  return static_cast<uint16_t>(block + 2);
}

bool StringHeap::TryRover(uint16_t needed, uint16_t owner, uint16_t& bytes) {
  if (rover_ == end_ || !IsFreeBlock(rover_) || BlockSizeAt(rover_) < needed) {
    return false;
  }
  bytes = TakeBlock(rover_, needed, owner);
  return true;
}

// The caller must store the length and place in the owner's descriptor before the blocks are
// walked again, as BlockSizeAt checks both; a length of 0 would fail there.
uint16_t StringHeap::Allocate(uint16_t length, uint16_t owner) {
  const uint16_t needed = BlockBytes(length);
  uint16_t bytes = 0;
  if (TryRover(needed, owner, bytes)) {
    ++statistics_.quick_fits;
    return bytes;
  }
  uint16_t tail = 0;
  const uint16_t old_rover = rover_;
  uint16_t block = MergeScan(rover_, end_, needed, tail);
  if (block == 0) {
    block = MergeScan(kStart, old_rover, needed, tail);
  }
  if (block != 0) {
    ++statistics_.scan_fits;
    return TakeBlock(block, needed, owner);
  }
  if (TakeBackFileSpace(tail) && TryRover(needed, owner, bytes)) {
    ++statistics_.take_back_fits;
    return bytes;
  }
  Compact();
  ++statistics_.compactions;
  if (TryRover(needed, owner, bytes)) {
    return bytes;
  }
  ++statistics_.failures;
  RaiseError(error::kOutOfStringSpace);
}

bool StringHeap::TakeBackFileSpace(uint16_t tail) {
  // Free space of the file area that borders the end marker.
  const auto new_end = static_cast<uint16_t>(LowestFileBlock() - 2);
  if (new_end == end_) {
    return false;
  }
  const uint16_t old_end = end_;
  end_ = new_end;
  SetWord(end_, kEndMarker);
  // A free run at the old end grows into the gained space; without one, that space becomes a block
  // of its own, old marker included.
  const uint16_t block = tail != 0 ? tail : old_end;
  SetWord(block, static_cast<uint16_t>(end_ - block - 1));
  rover_ = block;
  return true;
}

// Slides owned blocks down in order, leaving the free space as one block at the end. Places copied
// from descriptors beforehand may be stale afterwards.
uint16_t StringHeap::Compact() {
  uint16_t to = kStart;
  uint16_t block = kStart;
  while (block != end_) {
    const uint16_t size = BlockSizeAt(block);
    const uint16_t owner = Word(block);
    if ((owner & 1) == 0) {
      if (to != block) {
        std::memmove(segment_.At(to), segment_.At(block), size);
        SetWord(static_cast<uint16_t>(owner + 2),
                static_cast<uint16_t>(to + 2));
      }
      to = static_cast<uint16_t>(to + size);
    }
    block = static_cast<uint16_t>(block + size);
  }
  rover_ = to;
  if (to == end_) {
    return 0;
  }
  const auto free_bytes = static_cast<uint16_t>(end_ - to);
  SetWord(to, static_cast<uint16_t>(free_bytes - 1));
  return free_bytes;
}

// Empty texts and bytes outside the string space have no block to free. The descriptor is left
// unchanged, and free neighbours are merged by a later scan.
void StringHeap::FreeBlockOf(uint16_t descriptor) {
  const uint16_t length = Word(descriptor);
  const uint16_t place = Word(static_cast<uint16_t>(descriptor + 2));
  if (length == 0 || !InStringSpace(place)) {
    return;
  }
  const auto block = static_cast<uint16_t>(place - 2);
  if (Word(block) != descriptor) {
    Corrupt();
  }
  SetWord(block, static_cast<uint16_t>(BlockBytes(length) - 1));
}

// --- The file-control-block area --------------------------------------------

uint32_t StringHeap::LowestFileBlock() const {
  return file_block_count_ == 0 ? DataSegment::kSize : file_blocks_[0].place;
}

uint32_t StringHeap::FindFileGap(uint16_t size) const {
  // Blocks go as high as they fit, so that the area's free space gathers at
  // its bottom, where the string space can take it back.
  uint32_t gap_end = DataSegment::kSize;
  for (int i = file_block_count_ - 1; i >= -1; --i) {
    const uint32_t gap_start =
        i >= 0 ? uint32_t{file_blocks_[i].place} + file_blocks_[i].size
               : end_ + 2u;
    // With gap_end 1000 and gap_start 900, a size of 60 is placed at 940.
    if (gap_end >= gap_start + size) {
      return gap_end - size;
    }
    if (i >= 0) {
      gap_end = file_blocks_[i].place;
    }
  }
  return 0;
}

bool StringHeap::GiveFreeEndToFileArea() {
  uint16_t tail = 0;
  // No block reaches 0x10000 bytes, so the scan covers the whole space and finds the tail.
  MergeScan(kStart, end_, 0x10000, tail);
  if (tail == 0) {
    return false;
  }
  end_ = tail;
  SetWord(end_, kEndMarker);
  if (rover_ > end_) {
    rover_ = end_;
  }
  return true;
}

uint16_t StringHeap::AllocateFileBlock(uint16_t size) {
  // Rounding 65535 up wraps to 0, which the next test refuses.
  size = static_cast<uint16_t>((size + 1u) & ~1u);
  if (file_block_count_ == kMaxFileBlocks || size == 0) {
    RaiseError(error::kOutOfMemory);
  }
  uint32_t place = FindFileGap(size);
  if (place == 0 && GiveFreeEndToFileArea()) {
    place = FindFileGap(size);
  }
  if (place == 0) {
    Compact();
    if (GiveFreeEndToFileArea()) {
      place = FindFileGap(size);
    }
  }
  if (place == 0) {
    RaiseError(error::kOutOfMemory);
  }
  // Keeps the blocks in ascending order, on which LowestFileBlock and FindFileGap depend.
  int at = file_block_count_;
  while (at > 0 && file_blocks_[at - 1].place > place) {
    file_blocks_[at] = file_blocks_[at - 1];
    --at;
  }
  file_blocks_[at] = FileBlock{static_cast<uint16_t>(place), size};
  ++file_block_count_;
  return static_cast<uint16_t>(place);
}

// An unknown place is ignored. Freed bytes stay with the file area until TakeBackFileSpace runs.
void StringHeap::FreeFileBlock(uint16_t place) {
  for (int i = 0; i < file_block_count_; ++i) {
    if (file_blocks_[i].place == place) {
      std::copy(file_blocks_.begin() + i + 1,
                file_blocks_.begin() + file_block_count_,
                file_blocks_.begin() + i);
      --file_block_count_;
      return;
    }
  }
}

// Space is taken back first so that Compact joins it to the other free bytes and counts both.
uint16_t StringHeap::AvailableBytes() {
  TakeBackFileSpace(0);
  return Compact();
}

}  // namespace zorvelin
