// Texts and the string space: every text's bytes live in one fixed area of the
// data segment, allocated next-fit, merged and compacted there, never on the
// C++ heap. The text primitives of the program work on these texts.
#ifndef ZORVELIN_SUPPORT_STRING_SPACE_H_
#define ZORVELIN_SUPPORT_STRING_SPACE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/data_segment.h"

namespace zorvelin {

// A text as the program names it: the 16-bit place of its descriptor in the
// data segment (a text variable, a literal or an intermediate slot). A
// descriptor is two words: the length, then the place of the first byte.
struct Text {
  uint16_t place = 0;
  friend bool operator==(Text, Text) = default;
};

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
  // A new empty text variable in static data (program-wide or a procedure's
  // local). Static data is sized for the program; running out of it is a
  // programming error and aborts.
  Text NewVariable();
  // A literal: its bytes are copied once into static data and never freed or
  // moved.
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
  // Raises 16 or 14.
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

  // ... implementation details are private.
 private:
  DataSegment& segment_;
  uint16_t depth_ = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SUPPORT_STRING_SPACE_H_
