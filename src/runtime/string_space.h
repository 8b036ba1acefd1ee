// Texts and the string space: every text's bytes live in one fixed area of
// the data segment (the heap of blocks), never on the C++ heap. This is the
// storage model the text operations share: descriptors in static data and
// procedure frames, the pool of intermediate results, storing a text into a
// variable and releasing it. The operations on texts themselves are in
// runtime/text_primitives.h.
#ifndef ZORVELIN_RUNTIME_STRING_SPACE_H_
#define ZORVELIN_RUNTIME_STRING_SPACE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/data_segment.h"
#include "runtime/static_data.h"
#include "runtime/string_heap.h"
#include "runtime/text.h"

namespace zorvelin {

class StringSpace {
 public:
  static constexpr int kIntermediateSlots = StaticData::kIntermediateSlots;
  static constexpr int16_t kMaxLength = StringHeap::kMaxLength;

  // Sets up the string space in `segment`: one free block over the whole
  // area, the roving position at its start, all intermediate slots free,
  // depth 0.
  explicit StringSpace(DataSegment& segment);

  StringSpace(const StringSpace&) = delete;
  StringSpace& operator=(const StringSpace&) = delete;

  DataSegment& segment() { return segment_; }
  // The blocks, and the file-control-block area at their end.
  StringHeap& heap() { return heap_; }

  // --- Static data (see StaticData) -----------------------------------------
  Text NewVariable() { return static_.NewVariable(); }
  Text Literal(std::string_view bytes) { return static_.Literal(bytes); }
  // The one shared empty text.
  Text EmptyText() const { return static_.EmptyText(); }

  // --- Inspection -----------------------------------------------------------
  int16_t Length(Text text) const;
  // The bytes of a text, valid until the next allocation (which may compact).
  std::span<const uint8_t> Bytes(Text text) const;
  // A copy on the C++ heap, for diagnostics and tests only.
  std::string ToString(Text text) const;
  bool IsIntermediate(Text text) const;
  int FreeIntermediateSlots() const;

  // --- Storing (errors raised with RaiseError; checks before allocation) ----
  // Moves an intermediate into `destination`, or copies a variable or
  // literal there (raising 16 or 14 for the copy).
  void AssignText(Text destination, Text source);
  void ReleaseText(Text variable);

  // --- Intermediates --------------------------------------------------------
  // A new intermediate holding `bytes` (made outside the string space, such
  // as a line chunk or a number's text); the shared empty text for none.
  // Raises `kIllegalFunctionCall` for more than 32,767 bytes, then
  // `kStringFormulaTooComplex` or `kOutOfStringSpace`.
  Text MakeIntermediate(std::span<const uint8_t> bytes);
  // A new intermediate of `length` bytes (at least 1), to be filled through
  // Fill. Raises `kStringFormulaTooComplex` without a free slot, then
  // `kOutOfStringSpace`.
  Text NewIntermediate(uint16_t length);
  // The bytes of an intermediate just made, to write.
  std::span<uint8_t> Fill(Text intermediate);
  // A new intermediate of `count` bytes (at least 1) of `source` from byte
  // `offset` on. The source's place is read after the allocation, which may
  // compact.
  Text CopyPart(Text source, uint16_t offset, uint16_t count);
  // Frees `text` and its slot if it is an intermediate; does nothing else.
  void Consume(Text text);

  // --- Procedures -----------------------------------------------------------
  void EnterProcedure() { static_.EnterProcedure(); }
  // Releases the innermost frame's locals and drops the frame.
  void LeaveProcedure();
  // Hands back a procedure's text result: copies the local's content into a
  // new intermediate (allocated while the local still holds its block),
  // releases the local and returns the intermediate. Does not leave the
  // procedure.
  Text ReturnText(Text local);
  uint16_t depth() const { return static_.depth(); }

  // The error-reset hook: frees every intermediate made at the current depth
  // or deeper.
  void ReleaseIntermediates();

 private:
  static constexpr uint16_t kNoSlot = 0;
  static constexpr uint16_t kFreeSlotDepth = 0xFFFF;

  uint16_t Word(uint16_t place) const { return segment_.Word(place); }
  void SetWord(uint16_t place, uint16_t value) {
    segment_.SetWord(place, value);
  }
  uint16_t PlaceOf(Text text) const {
    return Word(static_cast<uint16_t>(text.place + 2));
  }

  bool SlotInUse(uint16_t place) const;
  void ReturnSlot(uint16_t slot);

  DataSegment& segment_;
  StaticData static_;
  StringHeap heap_;
  uint16_t free_slot_ = kNoSlot;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_STRING_SPACE_H_
