// How the sound settings' values are read: blanks around a value do not
// count, and names are compared in ASCII lower case, so that ZORVELIN_AUDIO
// and ZORVELIN_SPEAKER forgive the same slips.
#ifndef ZORVELIN_PLATFORM_AUDIO_SETTING_TEXT_H_
#define ZORVELIN_PLATFORM_AUDIO_SETTING_TEXT_H_

#include <string>
#include <string_view>

#include "runtime/ascii.h"

namespace zorvelin {

inline std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = LowerAscii(c);
  }
  return lower;
}

// `text` without the blanks and TABs around it.
inline std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return {};
  }
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SETTING_TEXT_H_
