#include "driver/signal_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "driver/ending_signals.h"

namespace zorvelin {
namespace {

bool IsStop(int signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGTTIN ||
         signal_number == SIGTTOU;
}

}  // namespace

SignalThread::SignalThread() : handled_(EndingSignals()) {
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    sigaddset(&handled_, signal_number);
  }
  // The file-size signal is blocked with the rest: one sent from outside
  // reaches this thread and ends the run, while the one that a write over
  // the limit raises stays pending in the writing thread, never delivered,
  // and the write fails with EFBIG, which a render reports as the write
  // failure it is, as it reports a full disk.
  pthread_sigmask(SIG_BLOCK, &handled_, nullptr);
  signal_fd_ = signalfd(-1, &handled_, SFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot take the signals");
  }
}

SignalThread::~SignalThread() {
  Stop();
  ::close(signal_fd_);
  ::close(stop_fd_);
}

void SignalThread::Start(SignalListener& listener) {
  thread_ = std::thread([this, &listener] { Run(listener); });
}

void SignalThread::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  const uint64_t one = 1;
  ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
}

void SignalThread::Run(SignalListener& listener) {
  for (;;) {
    pollfd waits[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      continue;
    }
    // Signals first: one that arrived with the stop is still handled, and an
    // ending never comes back from the listener.
    if (waits[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == sizeof info) {
        HandleOne(listener, static_cast<int>(info.ssi_signo));
      }
      continue;
    }
    if (waits[1].revents & POLLIN) {
      return;
    }
  }
}

void SignalThread::HandleOne(SignalListener& listener, int signal_number) {
  if (signal_number == SIGCONT) {
    // A continue after a stop of someone else's finds nothing given back
    // and takes nothing again.
    if (stopped_) {
      stopped_ = false;
      listener.Continued();
    }
    return;
  }
  if (IsStop(signal_number)) {
    if (!stopped_) {
      listener.Stopping();
      stopped_ = true;
    }
    ::kill(getpid(), SIGSTOP);
    return;
  }
  listener.Ending(signal_number);
}

}  // namespace zorvelin
