/*
 * Keeps text descriptors and the heap blocks they own in step. A new intermediate takes a slot
 * from a free list and a block from the heap; storing it hands that block to a variable, and
 * consuming it gives back both. A block's owner word names the descriptor that holds it, so a
 * change of owner updates both sides. An allocation may move blocks, so places are read after it.
 */
#include "runtime/string_space.h"

#include <cstring>

#include "runtime/error.h"

namespace zorvelin {

StringSpace::StringSpace(DataSegment& segment)
    : segment_(segment), static_(segment), heap_(segment) {
  // Runs from the last slot down so that the list starts at the lowest. A free slot's first word
  // links to the next free one; 0xFFFF in its third marks it free.
  for (int i = kIntermediateSlots - 1; i >= 0; --i) {
    const auto slot = static_cast<uint16_t>(StaticData::kSlotPoolStart +
                                            i * StaticData::kSlotBytes);
    SetWord(slot, free_slot_);
    SetWord(slot + 2, 0);
    SetWord(slot + 4, kFreeSlotDepth);
    free_slot_ = slot;
  }
}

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

// The place must lie in the pool on a slot boundary. A freed slot fails the depth test, so
// consuming the same text twice in a row does nothing the second time.
bool StringSpace::SlotInUse(uint16_t place) const {
  return place >= StaticData::kSlotPoolStart &&
         place < StaticData::kSlotPoolEnd &&
         (place - StaticData::kSlotPoolStart) % StaticData::kSlotBytes == 0 &&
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

// --- Intermediates ----------------------------------------------------------

Text StringSpace::NewIntermediate(uint16_t length) {
  if (free_slot_ == kNoSlot) {
    RaiseError(error::kStringFormulaTooComplex);
  }
  const uint16_t slot = free_slot_;
  // The slot leaves the free list only after the allocation, so an error raised there loses no
  // slot. The link has to be read before the length overwrites it.
  const uint16_t bytes = heap_.Allocate(length, slot);
  free_slot_ = Word(slot);
  SetWord(slot, length);
  SetWord(slot + 2, bytes);
  SetWord(slot + 4, depth());
  return Text{slot};
}

std::span<uint8_t> StringSpace::Fill(Text intermediate) {
  return {segment_.At(PlaceOf(intermediate)), Word(intermediate.place)};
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
  if (bytes.empty()) {
    return EmptyText();
  }
  const Text result = NewIntermediate(static_cast<uint16_t>(bytes.size()));
  std::memcpy(segment_.At(PlaceOf(result)), bytes.data(), bytes.size());
  return result;
}

void StringSpace::Consume(Text text) {
  if (!IsIntermediate(text)) {
    return;
  }
  heap_.FreeBlockOf(text.place);
  ReturnSlot(text.place);
}

// Leaves the block alone: Consume has already freed it, and AssignText has passed it to a
// variable.
void StringSpace::ReturnSlot(uint16_t slot) {
  SetWord(slot, free_slot_);
  SetWord(slot + 2, 0);
  SetWord(slot + 4, kFreeSlotDepth);
  free_slot_ = slot;
}

// --- Storing ----------------------------------------------------------------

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
  // Freeing this late lets a variable be assigned to itself. Nothing below allocates, so the place
  // stays valid while the owner word, two bytes before it, changes from the slot to the
  // destination.
  heap_.FreeBlockOf(destination.place);
  const uint16_t place = PlaceOf(source);
  SetWord(destination.place, Word(source.place));
  SetWord(destination.place + 2, place);
  SetWord(static_cast<uint16_t>(place - 2), destination.place);
  ReturnSlot(source.place);
}

void StringSpace::ReleaseText(Text variable) {
  heap_.FreeBlockOf(variable.place);
  SetWord(variable.place, 0);
}

// --- Procedures -------------------------------------------------------------

void StringSpace::LeaveProcedure() {
  if (depth() == 0) {
    return;
  }
  // The locals are released before the frame is dropped, since their descriptors lie in it.
  const StaticData::Locals locals = static_.InnermostLocals();
  for (uint16_t local = locals.first; local < locals.end;
       local = static_cast<uint16_t>(local + 4)) {
    ReleaseText(Text{local});
  }
  static_.PopFrame();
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
    const auto slot = static_cast<uint16_t>(StaticData::kSlotPoolStart +
                                            i * StaticData::kSlotBytes);
    // A reset at depth 1 frees a slot made at depth 2 and keeps one from depth 0. SlotInUse comes
    // first because a free slot's 0xFFFF would pass the depth comparison.
    if (SlotInUse(slot) && Word(static_cast<uint16_t>(slot + 4)) >= depth()) {
      Consume(Text{slot});
    }
  }
}

}  // namespace zorvelin
