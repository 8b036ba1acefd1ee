// Thin access to the terminfo database, kept apart because <term.h> defines
// macros (columns, lines, ...) that clash with ordinary C++ names.
#ifndef ZORVELIN_PLATFORM_TERMINAL_TERMINFO_H_
#define ZORVELIN_PLATFORM_TERMINAL_TERMINFO_H_

#include <string>

namespace zorvelin::terminfo {

// Loads the description of the terminal on `fd` ($TERM); false if unknown.
bool Setup(int fd);
// A string capability, or null when the terminal lacks it.
const char* String(const char* name);
// A numeric capability, or -1.
int Number(const char* name);
// Appends capability `value`, with padding, to `out`.
void Append(std::string& out, const char* value);
// Appends `value` instantiated with two parameters, to `out`.
void Append(std::string& out, const char* value, int first, int second);

}  // namespace zorvelin::terminfo

#endif  // ZORVELIN_PLATFORM_TERMINAL_TERMINFO_H_
