// The operations the program performs on texts: joining, comparing, making a
// one-byte text, searching, taking a part and trimming leading blanks. Each
// consumes the intermediates it is given and makes its result in the string
// space; errors are raised with RaiseError, and every check comes before the
// allocation.
#ifndef ZORVELIN_RUNTIME_TEXT_PRIMITIVES_H_
#define ZORVELIN_RUNTIME_TEXT_PRIMITIVES_H_

#include <cstdint>

#include "runtime/string_space.h"

namespace zorvelin {

// `left` followed by `right`. Raises `kIllegalFunctionCall` for more than
// 32,767 bytes, then `kStringFormulaTooComplex` or `kOutOfStringSpace`.
Text Concat(StringSpace& space, Text left, Text right);
bool TextEquals(StringSpace& space, Text a, Text b);
// The one-byte text of `code`; raises `kIllegalFunctionCall` outside 0 to 255.
Text CharFromCode(StringSpace& space, int16_t code);
// The position (from 1) of `pattern` in `text` from `start` on, 0 when it is
// not there. Raises `kIllegalFunctionCall` for a start below 1.
int16_t FindText(StringSpace& space, int16_t start, Text text, Text pattern);
int16_t FindText(StringSpace& space, Text text, Text pattern);
// `length` bytes of `text` from position `start`, fewer at its end. Raises
// `kIllegalFunctionCall` for a negative length or a start below 1.
Text Substring(StringSpace& space, Text text, int16_t start, int16_t length);
// `text` without its leading blanks (only 0x20, not TAB).
Text TrimLeft(StringSpace& space, Text text);

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_TEXT_PRIMITIVES_H_
