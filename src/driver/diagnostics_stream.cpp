/*
 * Wraps standard error in a stdio stream whose write callback picks the route: through the
 * terminal screen when there is one, else straight to the descriptor under the output guard. Texts
 * sent to the screen are kept with their tickets until TakeErasedText asks which have gone.
 */
#include "driver/diagnostics_stream.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/terminal/output_guard.h"
#include "platform/terminal/terminal_screen.h"

namespace zorvelin {

DiagnosticsStream::DiagnosticsStream(OutputGuard& guard, TerminalScreen* screen)
    : guard_(guard), screen_(screen) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* bytes,
                       size_t size) -> ssize_t {
    auto* to = static_cast<DiagnosticsStream*>(cookie);
    const std::string_view text(bytes, size);
    if (to->screen_ != nullptr) {
      const int ticket = to->screen_->WriteOutside(STDERR_FILENO, text);
      std::lock_guard lock(to->screen_text_mutex_);
      to->screen_texts_.push_back({ticket, std::string(text)});
    } else {
      auto lock = to->guard_.Lock();
      if (!to->guard_.shut()) {
        WriteAll(STDERR_FILENO, text);
      }
    }
    // Claims every byte even when the guard is shut and the text was dropped, so stdio sees no
    // write error.
    return static_cast<ssize_t>(size);
  };
  stream_ = fopencookie(this, "w", functions);
  if (stream_ == nullptr) {
    stream_ = stderr;
    return;
  }
  setvbuf(stream_, nullptr, _IOLBF, 0);
}

std::string DiagnosticsStream::TakeErasedText() {
  std::vector<ScreenText> texts;
  {
    // The swap empties the list under the mutex; the screen is then asked about each ticket
    // without holding it.
    std::lock_guard lock(screen_text_mutex_);
    texts.swap(screen_texts_);
  }
  std::string erased;
  for (const ScreenText& text : texts) {
    if (screen_->OutsideTextErased(text.ticket)) {
      erased += text.text;
    }
  }
  return erased;
}

}  // namespace zorvelin
