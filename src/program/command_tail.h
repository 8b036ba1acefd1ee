// The command tail as a DOS program sees it, made from the arguments that a
// Linux program is handed as a list: joined by single blanks.
#ifndef ZORVELIN_PROGRAM_COMMAND_TAIL_H_
#define ZORVELIN_PROGRAM_COMMAND_TAIL_H_

#include <span>
#include <string>

namespace zorvelin {

// The arguments (without the program's name) joined by single blanks, as
// typed; nothing else is changed.
std::string JoinArguments(std::span<const std::string> arguments);

// The song's name as the program takes it from the command tail, in the
// case it was typed: the tail without its leading blanks, up to a CR or a
// NUL. The one place the name is worked out from the arguments: the
// program upper-cases it, a render takes its title from it and the hints
// look it up as a host file.
std::string SongArgument(std::span<const std::string> arguments);

}  // namespace zorvelin

#endif  // ZORVELIN_PROGRAM_COMMAND_TAIL_H_
