// Static data and procedure frames: the fixed low part of the data segment
// that holds the shared empty text, the intermediate slot pool, the
// program's text variables and literals, and above it the stack on which
// each procedure call keeps its frame of local text variables.
#ifndef ZORVELIN_RUNTIME_STATIC_DATA_H_
#define ZORVELIN_RUNTIME_STATIC_DATA_H_

#include <cstdint>
#include <string_view>

#include "runtime/data_segment.h"
#include "runtime/text.h"

namespace zorvelin {

class StaticData {
 public:
  // The layout: the shared empty text's descriptor at place 0 (so that a
  // default Text is the empty text), the pool of intermediate slots, then
  // variables and literals.
  static constexpr int kIntermediateSlots = 20;
  static constexpr uint16_t kEmptyPlace = 0;
  static constexpr uint16_t kSlotPoolStart = 4;
  static constexpr uint16_t kSlotBytes = 6;  // length, place, depth
  static constexpr uint16_t kSlotPoolEnd =
      kSlotPoolStart + kIntermediateSlots * kSlotBytes;

  // Writes the empty text's descriptor; nothing else is taken yet.
  explicit StaticData(DataSegment& segment);

  StaticData(const StaticData&) = delete;
  StaticData& operator=(const StaticData&) = delete;

  // A new empty text variable. Outside any procedure it lives in static data
  // for the whole run; made while a procedure runs, it is that procedure's
  // local, kept in its frame. Static data and the stack are sized for the
  // program; running out of them is a programming error and aborts.
  Text NewVariable();
  // A literal: its bytes are copied once into static data and never freed or
  // moved. Asking again for the same short text (up to 32 bytes) gives the
  // same literal; a longer one is always new.
  Text Literal(std::string_view bytes);
  Text EmptyText() const { return Text{kEmptyPlace}; }

  // Frames. The locals of the innermost frame are the descriptors from
  // `first` on, 4 bytes apart, below `end`.
  struct Locals {
    uint16_t first;
    uint16_t end;
  };
  void EnterProcedure();
  Locals InnermostLocals() const;
  // Drops the innermost frame; its locals must have been released.
  void PopFrame();
  uint16_t depth() const { return depth_; }

 private:
  uint16_t TakeStatic(uint16_t bytes);

  DataSegment& segment_;
  uint16_t depth_ = 0;
  uint16_t static_top_ = kSlotPoolEnd;
  uint16_t stack_top_ = DataSegment::kStaticDataEnd;
  uint16_t frame_ = 0;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_STATIC_DATA_H_
