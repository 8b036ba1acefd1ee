// Texts and the string space: every text's bytes live in one fixed area of the
// data segment, allocated next-fit, merged and compacted there, never on the
// C++ heap. The text primitives of the program work on these texts.
#ifndef ZORVELIN_RUNTIME_STRING_SPACE_H_
#define ZORVELIN_RUNTIME_STRING_SPACE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/data_segment.h"

namespace zorvelin {

// A text as the program names it: the 16-bit place of its descriptor in the
// data segment (a text variable, a literal or an intermediate slot). A
// descriptor is two words: the length, then the place of the first byte.
struct Text {
  uint16_t place = 0;
  friend bool operator==(Text, Text) = default;
};

// The bytes of a host text, as the text primitives take them.
inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class StringSpace {
 public:
  static constexpr int kIntermediateSlots = 20;
  static constexpr int16_t kMaxLength = 32767;

  // Sets up the string space in `segment`: one free block over the whole
  // area, the roving position at its start, all intermediate slots free,
  // depth 0.
  explicit StringSpace(DataSegment& segment);

  StringSpace(const StringSpace&) = delete;
  StringSpace& operator=(const StringSpace&) = delete;

  DataSegment& segment() { return segment_; }

  // --- Static data ----------------------------------------------------------
  // A new empty text variable (program-wide or a procedure's local). Outside
  // any procedure it lives in static data for the whole run; made while a
  // procedure runs, it is that procedure's local, kept in the procedure's
  // frame on the stack and released by LeaveProcedure. Static data and the
  // stack are sized for the program; running out of them is a programming
  // error and aborts.
  Text NewVariable();
  // A literal: its bytes are copied once into static data and never freed or
  // moved. Asking again for the same short text (up to 32 bytes) gives the
  // same literal; a longer one is always new.
  Text Literal(std::string_view bytes);
  // The one shared empty text.
  Text EmptyText() const;

  // --- Inspection -----------------------------------------------------------
  int16_t Length(Text text) const;
  // The bytes of a text, valid until the next allocation (which may compact).
  std::span<const uint8_t> Bytes(Text text) const;
  // A copy on the C++ heap, for diagnostics and tests only.
  std::string ToString(Text text) const;
  bool IsIntermediate(Text text) const;
  int FreeIntermediateSlots() const;

  // --- Primitives (errors raised with RaiseError; checks before allocation) --
  void AssignText(Text destination, Text source);
  void ReleaseText(Text variable);
  Text Concat(Text left, Text right);
  bool TextEquals(Text a, Text b);
  Text CharFromCode(int16_t code);
  int16_t FindText(int16_t start, Text text, Text pattern);
  int16_t FindText(Text text, Text pattern);
  Text Substring(Text text, int16_t start, int16_t length);
  Text TrimLeft(Text text);

  // A new intermediate holding `bytes` (made outside the string space, such
  // as a line chunk or a number's text); the shared empty text for none.
  // Raises 5 for more than 32,767 bytes, then 16 or 14.
  Text MakeIntermediate(std::span<const uint8_t> bytes);
  // Frees `text` and its slot if it is an intermediate; does nothing else.
  void Consume(Text text);

  // --- Procedures -----------------------------------------------------------
  void EnterProcedure();
  void LeaveProcedure();
  // Hands back a procedure's text result: copies the local's content into a
  // new intermediate (allocated while the local still holds its block),
  // releases the local and returns the intermediate. Does not leave the
  // procedure.
  Text ReturnText(Text local);
  uint16_t depth() const { return depth_; }

  // The error-reset hook: frees every intermediate made at the current depth
  // or deeper.
  void ReleaseIntermediates();

  // --- The file-control-block area ------------------------------------------
  // Takes `size` bytes (even) for a file control block and returns their
  // place. When the area has no room the string space gives it its free end
  // block; if that is not enough it compacts and gives up its free end again;
  // otherwise raises 7, "Out of memory".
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
    uint32_t failures = 0;  // error 14
  };
  const Statistics& statistics() const { return statistics_; }

  // ... implementation details are private.
 private:
  // Static data: the shared empty text's descriptor at place 0 (so that a
  // default Text is the empty text), the pool of intermediate slots, then
  // variables and literals.
  static constexpr uint16_t kEmptyPlace = 0;
  static constexpr uint16_t kSlotPoolStart = 4;
  static constexpr uint16_t kSlotBytes = 6;  // length, place, depth
  static constexpr uint16_t kSlotPoolEnd =
      kSlotPoolStart + kIntermediateSlots * kSlotBytes;
  static constexpr uint16_t kNoSlot = 0;
  static constexpr uint16_t kFreeSlotDepth = 0xFFFF;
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
  uint16_t PlaceOf(Text text) const {
    return Word(static_cast<uint16_t>(text.place + 2));
  }
  bool InStringSpace(uint16_t place) const;
  [[noreturn]] void Corrupt() const;

  // Block walking. The size of the block at `block` (not the end marker),
  // checking that a block in use and its owner agree.
  uint16_t BlockSizeAt(uint16_t block) const;
  bool IsFreeBlock(uint16_t block) const;
  // Merges runs of free blocks from `from` while below `to`; returns the
  // first free block of at least `needed` bytes (0 when none) and notes in
  // `tail` a free block that reaches the end marker.
  uint16_t MergeScan(uint16_t from, uint16_t to, uint32_t needed,
                     uint16_t& tail);
  uint16_t TakeBlock(uint16_t block, uint16_t needed, uint16_t owner);
  bool TryRover(uint16_t needed, uint16_t owner, uint16_t& bytes);
  // Finds room for `length` bytes owned by the descriptor at `owner`;
  // returns the place of the bytes. Raises 14.
  uint16_t Allocate(uint16_t length, uint16_t owner);
  bool TakeBackFileSpace(uint16_t tail);
  // Slides every block in use down; returns the size of the free block then
  // at the end (0 when none).
  uint16_t Compact();
  void FreeBlockOf(uint16_t descriptor);

  // Intermediates.
  bool SlotInUse(uint16_t place) const;
  void RequireSlot() const;
  Text NewIntermediate(uint16_t length);
  void ReturnSlot(uint16_t slot);
  Text CopyToIntermediate(std::span<const uint8_t> bytes);
  // A new intermediate of `count` bytes of `source` from byte `offset` on.
  // The source's place is read after the allocation, which may compact.
  Text CopyPart(Text source, uint16_t offset, uint16_t count);

  // Static data and frames.
  uint16_t TakeStatic(uint16_t bytes);
  bool GiveFreeEndToFileArea();
  uint32_t FindFileGap(uint16_t size) const;
  uint32_t LowestFileBlock() const;

  DataSegment& segment_;
  uint16_t depth_ = 0;
  uint16_t rover_ = DataSegment::kStringSpaceStart;
  uint16_t end_ = DataSegment::kStringSpaceEnd;
  uint16_t free_slot_ = kNoSlot;
  uint16_t static_top_ = kSlotPoolEnd;
  uint16_t stack_top_ = DataSegment::kStaticDataEnd;
  uint16_t frame_ = 0;
  // The control blocks of the file area, in address order.
  std::array<FileBlock, kMaxFileBlocks> file_blocks_{};
  int file_block_count_ = 0;
  Statistics statistics_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_STRING_SPACE_H_
