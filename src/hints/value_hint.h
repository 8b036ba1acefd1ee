// Why a song value was read as another number than it looks (E4 is 0 times
// ten to the 4th, 3O stops at its letter O) and, for a note name, the note
// number meant: the reader takes a value's number as far as it goes and
// drops the rest without a word.
#ifndef ZORVELIN_HINTS_VALUE_HINT_H_
#define ZORVELIN_HINTS_VALUE_HINT_H_

#include <optional>
#include <string>
#include <string_view>

namespace zorvelin {

// The note number (1 to 84) of a note name such as E4, F#3, Bb2 or the
// German H4, on the scale where 1 is C2 (65 Hz) and 25 middle C (C4); null
// when `text` is no note name or names a note outside that range.
std::optional<int> NoteNameNumber(std::string_view text);

// What went wrong in `text`, a value that the reader read as `read`, said
// after "it was read as ..." ("0 × 10^4: ..."), starting with how it was
// read; null when the text is an ordinary number or nothing here explains
// it. `note` tells whether the value stands where a note does.
std::optional<std::string> MisreadValue(std::string_view text, double read,
                                        bool note);

}  // namespace zorvelin

#endif  // ZORVELIN_HINTS_VALUE_HINT_H_
