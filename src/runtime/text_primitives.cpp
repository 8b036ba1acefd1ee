/*
 * Joins, compares, searches and cuts texts in the string space. An operation that takes texts
 * finishes reading or copying them while they still hold their blocks, and only then consumes
 * them. Consuming affects intermediates alone, so variables and literals keep their content. When
 * a check or an allocation raises, the operands have not been consumed.
 */
#include "runtime/text_primitives.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "runtime/error.h"

namespace zorvelin {
namespace {

constexpr uint8_t kBlank = 0x20;

}  // namespace

Text Concat(StringSpace& space, Text left, Text right) {
  const auto left_length = static_cast<uint16_t>(space.Length(left));
  const auto right_length = static_cast<uint16_t>(space.Length(right));
  const uint32_t sum = uint32_t{left_length} + right_length;
  if (sum > static_cast<uint32_t>(StringSpace::kMaxLength)) {
    RaiseError(error::kIllegalFunctionCall);
  }
  Text result = space.EmptyText();
  if (sum > 0) {
    result = space.NewIntermediate(static_cast<uint16_t>(sum));
    // The operands are read after the allocation, which may have moved them.
    uint8_t* to = space.Fill(result).data();
    std::memmove(to, space.Bytes(left).data(), left_length);
    std::memmove(to + left_length, space.Bytes(right).data(), right_length);
  }
  // Both operands keep their blocks until the join is done, so joining 2 and 3 bytes needs room
  // for 10 bytes of text at once. If both are the same intermediate, the second call finds its
  // slot free and does nothing.
  space.Consume(left);
  space.Consume(right);
  return result;
}

bool TextEquals(StringSpace& space, Text a, Text b) {
  const std::span<const uint8_t> a_bytes = space.Bytes(a);
  const std::span<const uint8_t> b_bytes = space.Bytes(b);
  const bool equal = std::equal(a_bytes.begin(), a_bytes.end(), b_bytes.begin(),
                                b_bytes.end());
  space.Consume(a);
  space.Consume(b);
  return equal;
}

Text CharFromCode(StringSpace& space, int16_t code) {
  if (code < 0 || code > 255) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const auto byte = static_cast<uint8_t>(code);
  return space.MakeIntermediate(std::span<const uint8_t>(&byte, 1));
}

int16_t FindText(StringSpace& space, int16_t start, Text text, Text pattern) {
  if (start < 1) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const std::span<const uint8_t> haystack = space.Bytes(text);
  const std::span<const uint8_t> needle = space.Bytes(pattern);
  const int length = static_cast<int>(haystack.size());
  const int pattern_length = static_cast<int>(needle.size());
  int16_t found = 0;
  // An empty text gives 0 even for an empty pattern.
  if (length == 0) {
    found = 0;
  } else if (pattern_length == 0) {
    found = start <= length ? start : 0;
  } else {
    // The last start at which the whole pattern fits: 5 bytes and a pattern of 2 give 4. A pattern
    // longer than the text gives 0 or less, so the loop does not run.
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
  space.Consume(text);
  space.Consume(pattern);
  return found;
}

int16_t FindText(StringSpace& space, Text text, Text pattern) {
  return FindText(space, 1, text, pattern);
}

Text Substring(StringSpace& space, Text text, int16_t start, int16_t length) {
  if (length < 0 || start < 1) {
    RaiseError(error::kIllegalFunctionCall);
  }
  const int text_length = space.Length(text);
  Text result = space.EmptyText();
  if (start <= text_length && length > 0) {
    // Start 4 and length 10 in a 5-byte text give min(10, 2) = 2 bytes, copied from offset 3.
    const auto count =
        static_cast<uint16_t>(std::min<int>(length, text_length - start + 1));
    result = space.CopyPart(text, static_cast<uint16_t>(start - 1), count);
  }
  space.Consume(text);
  return result;
}

Text TrimLeft(StringSpace& space, Text text) {
  const std::span<const uint8_t> bytes = space.Bytes(text);
  std::size_t skip = 0;
  while (skip < bytes.size() && bytes[skip] == kBlank) {
    ++skip;
  }
  // From here on only the size and the skip count matter, as the copy may move the bytes under the
  // span. A text of blanks alone yields the shared empty text.
  Text result = space.EmptyText();
  if (skip < bytes.size()) {
    const auto count = static_cast<uint16_t>(bytes.size() - skip);
    result = space.CopyPart(text, static_cast<uint16_t>(skip), count);
  }
  space.Consume(text);
  return result;
}

}  // namespace zorvelin
