// ASCII letter case as this program uses it for file and device names,
// number text and music commands: only "a" to "z" change, every other byte
// (those above 127 too) stays as it is, whatever the C locale says.
#ifndef ZORVELIN_RUNTIME_ASCII_H_
#define ZORVELIN_RUNTIME_ASCII_H_

#include <cstdint>

namespace zorvelin {

constexpr uint8_t UpperAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

constexpr char UpperAscii(char c) {
  return static_cast<char>(UpperAscii(static_cast<uint8_t>(c)));
}

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_ASCII_H_
