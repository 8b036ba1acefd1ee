#include "runtime/static_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/string_heap.h"

namespace zorvelin {
namespace {

constexpr std::size_t kSharedLiteralBytes = 32;

// A literal's bytes after its descriptor are padded to an even count.
constexpr uint16_t PaddedBytes(uint16_t length) {
  return static_cast<uint16_t>((length + 1u) & ~1u);
}

[[noreturn]] void OutOfStaticData(const char* what) {
  std::fprintf(stderr, "zorvelin: %s is full\n", what);
  std::abort();
}

}  // namespace

StaticData::StaticData(DataSegment& segment) : segment_(segment) {
  segment_.SetWord(kEmptyPlace, 0);
  segment_.SetWord(kEmptyPlace + 2, 0);
}

uint16_t StaticData::TakeStatic(uint16_t bytes) {
  if (DataSegment::kStaticDataEnd - static_top_ < bytes) {
    OutOfStaticData("static data");
  }
  const uint16_t place = static_top_;
  static_top_ = static_cast<uint16_t>(static_top_ + bytes);
  return place;
}

Text StaticData::NewVariable() {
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
  segment_.SetWord(place, 0);
  segment_.SetWord(place + 2, 0);
  return Text{place};
}

Text StaticData::Literal(std::string_view bytes) {
  if (bytes.empty()) {
    return EmptyText();
  }
  // A literal's bytes follow its descriptor; a variable's never lie there.
  // Only short literals, the program's constant texts, are shared: a long
  // one may serve as a fixed buffer in static data and must be its own.
  uint16_t entry =
      bytes.size() <= kSharedLiteralBytes ? kSlotPoolEnd : static_top_;
  while (entry < static_top_) {
    const uint16_t length = segment_.Word(entry);
    const auto after = static_cast<uint16_t>(entry + 4);
    if (length > 0 && segment_.Word(entry + 2) == after) {
      if (length == bytes.size() &&
          std::memcmp(segment_.At(after), bytes.data(), length) == 0) {
        return Text{entry};
      }
      entry = static_cast<uint16_t>(after + PaddedBytes(length));
    } else {
      entry = after;
    }
  }
  if (bytes.size() > static_cast<std::size_t>(StringHeap::kMaxLength)) {
    OutOfStaticData("static data");
  }
  const auto length = static_cast<uint16_t>(bytes.size());
  const uint16_t place =
      TakeStatic(static_cast<uint16_t>(4 + PaddedBytes(length)));
  segment_.SetWord(place, length);
  segment_.SetWord(place + 2, static_cast<uint16_t>(place + 4));
  std::memcpy(segment_.At(static_cast<uint16_t>(place + 4)), bytes.data(),
              length);
  return Text{place};
}

void StaticData::EnterProcedure() {
  if (DataSegment::kStringSpaceStart - stack_top_ < 2) {
    OutOfStaticData("the stack");
  }
  // The frame's first word links to the caller's frame.
  segment_.SetWord(stack_top_, frame_);
  frame_ = stack_top_;
  stack_top_ = static_cast<uint16_t>(stack_top_ + 2);
  ++depth_;
}

StaticData::Locals StaticData::InnermostLocals() const {
  return {static_cast<uint16_t>(frame_ + 2), stack_top_};
}

void StaticData::PopFrame() {
  stack_top_ = frame_;
  frame_ = segment_.Word(frame_);
  --depth_;
}

}  // namespace zorvelin
