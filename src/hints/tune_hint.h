// The hint zorvelin-tune writes after the line of an error: the command that
// raised it, as typed, and why it was refused.
#ifndef ZORVELIN_HINTS_TUNE_HINT_H_
#define ZORVELIN_HINTS_TUNE_HINT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvelin {

inline constexpr std::string_view kTuneHintPrefix = "zorvelin-tune: hint: ";

// The hint, prefix and line end included, for error `code` raised by the
// command at `position` (from 0) of the music command string `commands`;
// empty when there is nothing to add.
std::string TuneHint(std::string_view commands, std::size_t position,
                     uint16_t code);

// What zorvelin-tune writes (its line, and with `hints` the option meant)
// when an argument starts with "-": no music command does, so it is an
// option, known but not alone or unknown. Null when no argument is one.
std::optional<std::string> OptionRefusal(
    const std::vector<std::string>& arguments, bool hints);

}  // namespace zorvelin

#endif  // ZORVELIN_HINTS_TUNE_HINT_H_
