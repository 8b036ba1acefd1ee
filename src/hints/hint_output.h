// The hints of a run as the user reads them: at most two lines on standard
// error, each beginning "zorvelin: hint: ", written once the program has
// handed the terminal back. ZORVELIN_HINTS=0 (or off, no, false) turns them
// off.
#ifndef ZORVELIN_HINTS_HINT_OUTPUT_H_
#define ZORVELIN_HINTS_HINT_OUTPUT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hints/hints.h"
#include "platform/files/posix_file_system.h"

namespace zorvelin {

inline constexpr std::string_view kHintPrefix = "zorvelin: hint: ";
inline constexpr std::size_t kMostHintLines = 2;

// Whether hints are wanted, from the value of ZORVELIN_HINTS (null when it
// is not set): 0, off, no and false (in any case) turn them off.
bool HintsWanted(const char* setting);

// What to say when the song's name was refused or not found although
// `argument` (the song's name as the program took it, SongArgument) names a
// host file: the DOS name to type, that the full DOS path is too long, or
// that no DOS name reaches the file. Nothing when it names no host file.
std::optional<std::string> NameHint(const std::string& argument,
                                    PosixFileSystem& files);

// The run's hint lines, prefix and line end included; `arguments` are the
// program's, without its name.
std::vector<std::string> HintLines(const Hints& hints,
                                   const std::vector<std::string>& arguments,
                                   PosixFileSystem& files);

// Writes the run's hint lines to standard error.
void WriteHints(const Hints& hints, const std::vector<std::string>& arguments,
                PosixFileSystem& files);

}  // namespace zorvelin

#endif  // ZORVELIN_HINTS_HINT_OUTPUT_H_
