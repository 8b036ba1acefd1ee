// The option a mistyped one was meant to be (--verison for --version, -v
// for -V): both programs take a word that starts with "-" and is none of
// their options as something else, and the hint names the option meant.
#ifndef ZORVELIN_HINTS_OPTION_HINT_H_
#define ZORVELIN_HINTS_OPTION_HINT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvelin {

// zorvelin's options, and zorvelin-tune's (the same but --list-devices).
inline constexpr std::string_view kSongOptions[] = {
    "-h", "--help", "-V", "--version", "--list-devices"};
inline constexpr std::string_view kTuneOptions[] = {"-h", "--help", "-V",
                                                    "--version"};

// The option of `options` that `word` is closest to, when it lies within a
// typo or two of it (a letter missing, added, changed or two swapped, or
// another case); null when none does or `word` is one of them.
std::optional<std::string_view> ClosestOption(
    std::string_view word, std::span<const std::string_view> options);

// "-h, --help, -V and --version".
std::string OptionList(std::span<const std::string_view> options);

}  // namespace zorvelin

#endif  // ZORVELIN_HINTS_OPTION_HINT_H_
