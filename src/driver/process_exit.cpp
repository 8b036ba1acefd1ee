/*
 * Ends the process through _exit, with a leak check compiled in only under AddressSanitizer.
 */
#include "driver/process_exit.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVELIN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVELIN_LEAK_CHECK 1
#endif
#endif

#ifdef ZORVELIN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace zorvelin {

void ExitProcess(int status) {
#ifdef ZORVELIN_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  // Nothing buffered in stdio is flushed here.
  _exit(status);
}

}  // namespace zorvelin
