/*
 * Builds the failure line from the exception's dynamic type and flushes it at once.
 */
#include "driver/resource_failure.h"

#include <new>
#include <string>
#include <system_error>

namespace zorvelin {
namespace {

// What the resource was, as far as the failure tells.
std::string WhatFailed(const std::exception& failure) {
  // The code's message alone is used, since what() may also carry the text given at the throw.
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    return system->code().message();
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return "out of memory";
  }
  return failure.what();
}

}  // namespace

void SayResourceFailure(std::FILE* to, std::string_view program,
                        const std::exception& failure) {
  // The precision bounds the view, which need not end in a null.
  std::fprintf(to, "%.*s: not enough memory or threads to run (%s)\n",
               static_cast<int>(program.size()), program.data(),
               WhatFailed(failure).c_str());
  std::fflush(to);
}

}  // namespace zorvelin
