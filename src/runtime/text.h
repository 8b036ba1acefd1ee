// The name of a text as the program holds it, and the bytes of a host text
// as the text operations take them.
#ifndef ZORVELIN_RUNTIME_TEXT_H_
#define ZORVELIN_RUNTIME_TEXT_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvelin {

// A text as the program names it: the 16-bit place of its descriptor in the
// data segment (a text variable, a literal or an intermediate slot). A
// descriptor is two words: the length, then the place of the first byte.
struct Text {
  uint16_t place = 0;
  friend bool operator==(Text, Text) = default;
};

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_TEXT_H_
