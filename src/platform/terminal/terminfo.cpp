/*
 * Looks up terminfo capabilities by name and expands them into a caller's string; Setup must
 * succeed before the lookups.
 */
#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace zorvelin::terminfo {
namespace {

// tputs hands padded bytes to a function of one int; this is where they go.
thread_local std::string* g_target = nullptr;

int Collect(int c) {
  if (g_target != nullptr) {
    g_target->push_back(static_cast<char>(c));
  }
  return c;
}

}  // namespace

bool Setup(int fd) {
  int status = 0;
  // With a status pointer given, setupterm returns an error instead of printing a message and
  // exiting the process.
  return setupterm(nullptr, fd, &status) == OK;
}

const char* String(const char* name) {
  char* value = tigetstr(name);
  // tigetstr returns -1 cast to a pointer for a name that is not a string capability.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
    return nullptr;
  }
  return value;
}

int Number(const char* name) {
  int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

void Append(std::string& out, const char* value) {
  if (value == nullptr) {
    return;
  }
  g_target = &out;
  tputs(value, 1, Collect);
  g_target = nullptr;
}

void Append(std::string& out, const char* value, int first, int second) {
  if (value == nullptr) {
    return;
  }
  Append(out, tiparm(value, first, second));
}

}  // namespace zorvelin::terminfo
