// The one line that ends a run which could not get a resource it needs at
// start (a thread, memory): both programs say it the same way and end with
// status 1 instead of aborting.
#ifndef ZORVELIN_DRIVER_RESOURCE_FAILURE_H_
#define ZORVELIN_DRIVER_RESOURCE_FAILURE_H_

#include <cstdio>
#include <exception>
#include <string_view>

namespace zorvelin {

// Writes "PROGRAM: not enough memory or threads to run (WHY)" to `to`.
void SayResourceFailure(std::FILE* to, std::string_view program,
                        const std::exception& failure);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_RESOURCE_FAILURE_H_
