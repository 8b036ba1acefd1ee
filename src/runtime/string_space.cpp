#include "runtime/string_space.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/error.h"

namespace zorvelin {
namespace {

constexpr uint16_t kStart = DataSegment::kStringSpaceStart;
constexpr uint16_t kBlank = 0x20;
constexpr std::size_t kSharedLiteralBytes = 32;

// A text's bytes, in a block or after a literal's descriptor, are padded to
// an even count.
constexpr uint16_t PaddedBytes(uint16_t length) {
  return static_cast<uint16_t>((length + 1u) & ~1u);
}

// A block in use holds its owner word and the text's padded bytes.
constexpr uint16_t BlockBytes(uint16_t length) {
  return static_cast<uint16_t>(2 + PaddedBytes(length));
}

[[noreturn]] void OutOfStaticData(const char* what) {
  std::fprintf(stderr, "zorvelin: %s is full\n", what);
  std::abort();
}

}  // namespace

StringSpace::StringSpace(DataSegment& segment) : segment_(segment) {
  SetWord(kEmptyPlace, 0);
  SetWord(kEmptyPlace + 2, 0);
  for (int i = kIntermediateSlots - 1; i >= 0; --i) {
    const auto slot = static_cast<uint16_t>(kSlotPoolStart + i * kSlotBytes);
    SetWord(slot, free_slot_);
    SetWord(slot + 2, 0);
    SetWord(slot + 4, kFreeSlotDepth);
    free_slot_ = slot;
  }
  SetWord(kStart, DataSegment::kStringSpaceCapacity - 1);
  SetWord(end_, kEndMarker);
}

// --- Static data ------------------------------------------------------------

uint16_t StringSpace::TakeStatic(uint16_t bytes) {
  if (DataSegment::kStaticDataEnd - static_top_ < bytes) {
    OutOfStaticData("static data");
  }
  const uint16_t place = static_top_;
  static_top_ = static_cast<uint16_t>(static_top_ + bytes);
  return place;
}

Text StringSpace::NewVariable() {
  uint16_t place;
  if (depth_ > 0) {
    if (DataSegment::kStringSpaceStart - stack_top_ < 4) {
      OutOfStaticData("the stack");
    }
    place = stack_top_;
    stack_top_ = static_cast<uint16_t>(stack_top_ + 4);
  } else {
    place = TakeStatic(4);
  }
  SetWord(place, 0);
  SetWord(place + 2, 0);
  return Text{place};
}

Text StringSpace::Literal(std::string_view bytes) {
  if (bytes.empty()) {
    return EmptyText();
  }
  // A literal's bytes follow its descriptor; a variable's never lie there.
  // Only short literals, the program's constant texts, are shared: a long
  // one may serve as a fixed buffer in static data and must be its own.
  uint16_t entry =
      bytes.size() <= kSharedLiteralBytes ? kSlotPoolEnd : static_top_;
  while (entry < static_top_) {
    const uint16_t length = Word(entry);
    const auto after = static_cast<uint16_t>(entry + 4);
    if (length > 0 && Word(entry + 2) == after) {
      if (length == bytes.size() &&
          std::memcmp(segment_.At(after), bytes.data(), length) == 0) {
        return Text{entry};
      }
      entry = static_cast<uint16_t>(after + PaddedBytes(length));
    } else {
      entry = after;
    }
  }
  if (bytes.size() > static_cast<std::size_t>(kMaxLength)) {
    OutOfStaticData("static data");
  }
  const auto length = static_cast<uint16_t>(bytes.size());
  const uint16_t place =
      TakeStatic(static_cast<uint16_t>(4 + PaddedBytes(length)));
  SetWord(place, length);
  SetWord(place + 2, static_cast<uint16_t>(place + 4));
  std::memcpy(segment_.At(static_cast<uint16_t>(place + 4)), bytes.data(),
              length);
  return Text{place};
}

Text StringSpace::EmptyText() const { return Text{kEmptyPlace}; }

// --- Inspection -------------------------------------------------------------

int16_t StringSpace::Length(Text text) const {
  return static_cast<int16_t>(Word(text.place));
}

std::span<const uint8_t> StringSpace::Bytes(Text text) const {
  return {segment_.At(PlaceOf(text)), Word(text.place)};
}

std::string StringSpace::ToString(Text text) const {
  const std::span<const uint8_t> bytes = Bytes(text);
  return std::string(bytes.begin(), bytes.end());
}

bool StringSpace::SlotInUse(uint16_t place) const {
  return place >= kSlotPoolStart && place < kSlotPoolEnd &&
         (place - kSlotPoolStart) % kSlotBytes == 0 &&
         Word(static_cast<uint16_t>(place + 4)) != kFreeSlotDepth;
}

bool StringSpace::IsIntermediate(Text text) const {
  return SlotInUse(text.place);
}

int StringSpace::FreeIntermediateSlots() const {
  int count = 0;
  for (uint16_t slot = free_slot_; slot != kNoSlot; slot = Word(slot)) {
    ++count;
  }
  return count;
}

// --- Blocks -----------------------------------------------------------------

bool StringSpace::InStringSpace(uint16_t place) const {
  return place >= kStart + 2 && place < end_;
}

void StringSpace::Corrupt() const { RaiseFatal(error::kStringSpaceCorrupt); }

bool StringSpace::IsFreeBlock(uint16_t block) const {
  return (Word(block) & 1) != 0;
}

uint16_t StringSpace::BlockSizeAt(uint16_t block) const {
  const uint16_t word = Word(block);
  uint32_t size;
  if ((word & 1) != 0) {
    size = word + 1u;
  } else {
    // The owner must name this very block as its bytes.
    if (PlaceOf(Text{word}) != block + 2u ||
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

uint16_t StringSpace::MergeScan(uint16_t from, uint16_t to, uint32_t needed,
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

uint16_t StringSpace::TakeBlock(uint16_t block, uint16_t needed,
                                uint16_t owner) {
  const uint16_t size = BlockSizeAt(block);
  const auto rest = static_cast<uint16_t>(block + needed);
  if (size != needed) {
    SetWord(rest, static_cast<uint16_t>(size - needed - 1));
  }
  rover_ = rest;
  SetWord(block, owner);
  return static_cast<uint16_t>(block + 2);
}

bool StringSpace::TryRover(uint16_t needed, uint16_t owner, uint16_t& bytes) {
  if (rover_ == end_ || !IsFreeBlock(rover_) || BlockSizeAt(rover_) < needed) {
    return false;
  }
  bytes = TakeBlock(rover_, needed, owner);
  return true;
}

uint16_t StringSpace::Allocate(uint16_t length, uint16_t owner) {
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

bool StringSpace::TakeBackFileSpace(uint16_t tail) {
  // Free space of the file area that borders the end marker.
  const auto new_end = static_cast<uint16_t>(LowestFileBlock() - 2);
  if (new_end == end_) {
    return false;
  }
  const uint16_t old_end = end_;
  end_ = new_end;
  SetWord(end_, kEndMarker);
  const uint16_t block = tail != 0 ? tail : old_end;
  SetWord(block, static_cast<uint16_t>(end_ - block - 1));
  rover_ = block;
  return true;
}

uint16_t StringSpace::Compact() {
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

void StringSpace::FreeBlockOf(uint16_t descriptor) {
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

// --- Intermediates ----------------------------------------------------------

void StringSpace::RequireSlot() const {
  if (free_slot_ == kNoSlot) {
    RaiseError(error::kStringFormulaTooComplex);
  }
}

Text StringSpace::NewIntermediate(uint16_t length) {
  RequireSlot();
  const uint16_t slot = free_slot_;
  const uint16_t bytes = Allocate(length, slot);
  free_slot_ = Word(slot);
  SetWord(slot, length);
  SetWord(slot + 2, bytes);
  SetWord(slot + 4, depth_);
  return Text{slot};
}

Text StringSpace::CopyToIntermediate(std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    return EmptyText();
  }
  const Text result = NewIntermediate(static_cast<uint16_t>(bytes.size()));
  std::memcpy(segment_.At(PlaceOf(result)), bytes.data(), bytes.size());
  return result;
}

Text StringSpace::CopyPart(Text source, uint16_t offset, uint16_t count) {
  const Text copy = NewIntermediate(count);
  std::memmove(segment_.At(PlaceOf(copy)),
               segment_.At(static_cast<uint16_t>(PlaceOf(source) + offset)),
               count);
  return copy;
}

Text StringSpace::MakeIntermediate(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(kMaxLength)) {
    RaiseError(error::kIllegalFunctionCall);
  }
  return CopyToIntermediate(bytes);
}

void StringSpace::Consume(Text text) {
  if (!IsIntermediate(text)) {
    return;
  }
  FreeBlockOf(text.place);
  ReturnSlot(text.place);
}

void StringSpace::ReturnSlot(uint16_t slot) {
  SetWord(slot, free_slot_);
  SetWord(slot + 2, 0);
  SetWord(slot + 4, kFreeSlotDepth);
  free_slot_ = slot;
}

// --- Primitives -------------------------------------------------------------

void StringSpace::AssignText(Text destination, Text source) {
  if (!IsIntermediate(source)) {
    const uint16_t length = Word(source.place);
    if (length == 0) {
      ReleaseText(destination);
      return;
    }
    // The copy is made while the destination still holds its old block.
    source = CopyPart(source, 0, length);
  }
  FreeBlockOf(destination.place);
  const uint16_t place = PlaceOf(source);
  SetWord(destination.place, Word(source.place));
  SetWord(destination.place + 2, place);
  SetWord(static_cast<uint16_t>(place - 2), destination.place);
  ReturnSlot(source.place);
}

void StringSpace::ReleaseText(Text variable) {
  FreeBlockOf(variable.place);
  SetWord(variable.place, 0);
}

Text StringSpace::Concat(Text left, Text right) {
  const uint16_t left_length = Word(left.place);
  const uint16_t right_length = Word(right.place);
  const uint32_t sum = uint32_t{left_length} + right_length;
  if (sum > static_cast<uint32_t>(kMaxLength)) {
    RaiseError(error::kIllegalFunctionCall);
  }
  Text result = EmptyText();
  if (sum > 0) {
    result = NewIntermediate(static_cast<uint16_t>(sum));
    uint8_t* to = segment_.At(PlaceOf(result));
    std::memmove(to, segment_.At(PlaceOf(left)), left_length);
    std::memmove(to + left_length, segment_.At(PlaceOf(right)), right_length);
  }
  Consume(left);
  Consume(right);
  return result;
}

bool StringSpace::TextEquals(Text a, Text b) {
  const std::span<const uint8_t> a_bytes = Bytes(a);
  const std::span<const uint8_t> b_bytes = Bytes(b);
  const bool equal = std::equal(a_bytes.begin(), a_bytes.end(), b_bytes.begin(),
                                b_bytes.end());
  Consume(a);
  Consume(b);
  return equal;
}

Text StringSpace::CharFromCode(int16_t code) {
  if (code < 0 || code > 255) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const auto byte = static_cast<uint8_t>(code);
  return CopyToIntermediate(std::span<const uint8_t>(&byte, 1));
}

int16_t StringSpace::FindText(int16_t start, Text text, Text pattern) {
  if (start < 1) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const std::span<const uint8_t> haystack = Bytes(text);
  const std::span<const uint8_t> needle = Bytes(pattern);
  const int length = static_cast<int>(haystack.size());
  const int pattern_length = static_cast<int>(needle.size());
  int16_t found = 0;
  if (length == 0) {
    found = 0;
  } else if (pattern_length == 0) {
    found = start <= length ? start : 0;
  } else {
    const int last = length - pattern_length + 1;
    for (int position = start; position <= last; ++position) {
      if (haystack[position - 1] == needle[0] &&
          std::equal(needle.begin() + 1, needle.end(),
                     haystack.begin() + position)) {
        found = static_cast<int16_t>(position);
        break;
      }
    }
  }
  Consume(text);
  Consume(pattern);
  return found;
}

int16_t StringSpace::FindText(Text text, Text pattern) {
  return FindText(1, text, pattern);
}

Text StringSpace::Substring(Text text, int16_t start, int16_t length) {
  if (length < 0 || start < 1) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const int text_length = Word(text.place);
  Text result = EmptyText();
  if (start <= text_length && length > 0) {
    const auto count =
        static_cast<uint16_t>(std::min<int>(length, text_length - start + 1));
    result = CopyPart(text, static_cast<uint16_t>(start - 1), count);
  }
  Consume(text);
  return result;
}

Text StringSpace::TrimLeft(Text text) {
  const std::span<const uint8_t> bytes = Bytes(text);
  std::size_t skip = 0;
  while (skip < bytes.size() && bytes[skip] == kBlank) {
    ++skip;
  }
  Text result = EmptyText();
  if (skip < bytes.size()) {
    const auto count = static_cast<uint16_t>(bytes.size() - skip);
    result = CopyPart(text, static_cast<uint16_t>(skip), count);
  }
  Consume(text);
  return result;
}

// --- Procedures -------------------------------------------------------------

void StringSpace::EnterProcedure() {
  if (DataSegment::kStringSpaceStart - stack_top_ < 2) {
    OutOfStaticData("the stack");
  }
  // The frame's first word links to the caller's frame.
  SetWord(stack_top_, frame_);
  frame_ = stack_top_;
  stack_top_ = static_cast<uint16_t>(stack_top_ + 2);
  ++depth_;
}

void StringSpace::LeaveProcedure() {
  if (depth_ == 0) {
    return;
  }
  for (auto local = static_cast<uint16_t>(frame_ + 2); local < stack_top_;
       local = static_cast<uint16_t>(local + 4)) {
    ReleaseText(Text{local});
  }
  stack_top_ = frame_;
  frame_ = Word(frame_);
  --depth_;
}

Text StringSpace::ReturnText(Text local) {
  const uint16_t length = Word(local.place);
  Text result = EmptyText();
  if (length > 0) {
    result = CopyPart(local, 0, length);
  }
  ReleaseText(local);
  return result;
}

void StringSpace::ReleaseIntermediates() {
  for (int i = 0; i < kIntermediateSlots; ++i) {
    const auto slot = static_cast<uint16_t>(kSlotPoolStart + i * kSlotBytes);
    if (SlotInUse(slot) && Word(static_cast<uint16_t>(slot + 4)) >= depth_) {
      Consume(Text{slot});
    }
  }
}

// --- The file-control-block area --------------------------------------------

uint32_t StringSpace::LowestFileBlock() const {
  return file_block_count_ == 0 ? DataSegment::kSize : file_blocks_[0].place;
}

uint32_t StringSpace::FindFileGap(uint16_t size) const {
  // Blocks go as high as they fit, so that the area's free space gathers at
  // its bottom, where the string space can take it back.
  uint32_t gap_end = DataSegment::kSize;
  for (int i = file_block_count_ - 1; i >= -1; --i) {
    const uint32_t gap_start =
        i >= 0 ? uint32_t{file_blocks_[i].place} + file_blocks_[i].size
               : end_ + 2u;
    if (gap_end >= gap_start + size) {
      return gap_end - size;
    }
    if (i >= 0) {
      gap_end = file_blocks_[i].place;
    }
  }
  return 0;
}

bool StringSpace::GiveFreeEndToFileArea() {
  uint16_t tail = 0;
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

uint16_t StringSpace::AllocateFileBlock(uint16_t size) {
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
  int at = file_block_count_;
  while (at > 0 && file_blocks_[at - 1].place > place) {
    file_blocks_[at] = file_blocks_[at - 1];
    --at;
  }
  file_blocks_[at] = FileBlock{static_cast<uint16_t>(place), size};
  ++file_block_count_;
  return static_cast<uint16_t>(place);
}

void StringSpace::FreeFileBlock(uint16_t place) {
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

uint16_t StringSpace::AvailableBytes() {
  TakeBackFileSpace(0);
  return Compact();
}

}  // namespace zorvelin
