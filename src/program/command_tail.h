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

}  // namespace zorvelin

#endif  // ZORVELIN_PROGRAM_COMMAND_TAIL_H_
