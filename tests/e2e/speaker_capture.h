// What the speaker tests share: a FIFO read in place of the pcspkr device,
// keeping every input_event with the time the program stamped on it, and a
// run of a built program whose raw wait status is kept, so that a death by
// a signal is told from an exit with 128 + N.
#ifndef ZORVELIN_TESTS_E2E_SPEAKER_CAPTURE_H_
#define ZORVELIN_TESTS_E2E_SPEAKER_CAPTURE_H_

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {

using SpeakerClock = std::chrono::steady_clock;

// The timer's tick: 2048 periods of its 1193180 Hz clock.
inline constexpr double kSpeakerTickSeconds = 2048.0 / 1193180.0;

struct SpeakerEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t hz = 0;
  double stamped_s = 0;  // the program's CLOCK_MONOTONIC time
  SpeakerClock::time_point arrived;
};

// Every whole 24-byte input_event in `bytes`.
inline std::vector<SpeakerEvent> EventsOf(const std::string& bytes) {
  std::vector<SpeakerEvent> events;
  for (std::size_t at = 0; at + 24 <= bytes.size(); at += 24) {
    int64_t seconds = 0;
    int64_t micros = 0;
    SpeakerEvent event;
    std::memcpy(&seconds, bytes.data() + at, 8);
    std::memcpy(&micros, bytes.data() + at + 8, 8);
    std::memcpy(&event.type, bytes.data() + at + 16, 2);
    std::memcpy(&event.code, bytes.data() + at + 18, 2);
    std::memcpy(&event.hz, bytes.data() + at + 20, 4);
    event.stamped_s = static_cast<double>(seconds) + micros / 1e6;
    events.push_back(event);
  }
  return events;
}

inline std::string TonesText(const std::vector<SpeakerEvent>& events) {
  std::string text;
  for (const SpeakerEvent& event : events) {
    text += std::to_string(event.hz) + " ";
  }
  return text;
}

// A FIFO read by a thread from before the program starts until its writers
// have gone. Reading can be held back, to fill the pipe.
class CaptureFifo {
 public:
  explicit CaptureFifo(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path_.c_str(), 0600) == 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ >= 0) {
      reader_ = std::thread([this] { Read(); });
    }
  }
  ~CaptureFifo() {
    stop_ = true;
    if (reader_.joinable()) {
      reader_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  CaptureFifo(const CaptureFifo&) = delete;
  CaptureFifo& operator=(const CaptureFifo&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  std::string Audio() const {
    return "ZORVELIN_AUDIO=speaker:" + path_.string();
  }
  // The pipe's size, for a test that fills it.
  int Shrink(int bytes) { return ::fcntl(fd_, F_SETPIPE_SZ, bytes); }
  void Hold(bool held) { held_ = held; }

  std::vector<SpeakerEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t LeftOver() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  bool WaitFor(
      const std::function<bool(const std::vector<SpeakerEvent>&)>& done,
      std::chrono::milliseconds timeout) {
    const auto deadline = SpeakerClock::now() + timeout;
    for (;;) {
      if (done(Events())) {
        return true;
      }
      if (SpeakerClock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Until every writer has closed it (POLLHUP after a writer was there).
  bool WaitForClose(std::chrono::milliseconds timeout) {
    return WaitFor([this](const auto&) { return closed_.load(); }, timeout);
  }

 private:
  void Read() {
    bool seen_writer = false;
    while (!stop_) {
      if (held_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      pollfd poll_fd{fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 20) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      const auto now = SpeakerClock::now();
      if (got > 0) {
        seen_writer = true;
        std::lock_guard lock(mutex_);
        pending_.append(buffer, static_cast<std::size_t>(got));
        const std::size_t whole = pending_.size() / 24 * 24;
        for (SpeakerEvent event : EventsOf(pending_.substr(0, whole))) {
          event.arrived = now;
          events_.push_back(event);
        }
        pending_.erase(0, whole);
      } else if (got == 0 || (poll_fd.revents & POLLHUP) != 0) {
        if (seen_writer || got == 0) {
          closed_ = true;
          // A later writer (a second run) opens it again.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    }
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<SpeakerEvent> events_;
  std::string pending_;
};

// A built program run in a new session with standard input from /dev/null
// and its output in files, no core file written unless asked for; the raw
// wait status.
class RawRun {
 public:
  // With `core`, a core file may be written as the machine's settings say.
  RawRun(const std::string& program, const std::vector<std::string>& arguments,
         const std::vector<std::string>& environment,
         const std::filesystem::path& directory, bool core = false)
      : out_(directory / ("out." + std::to_string(Serial()))) {
    // Everything the child needs is made before the fork: a child of a
    // process with threads may only make the calls a signal handler may.
    const std::vector<std::string> env = ProgramEnvironment(environment);
    const std::string out_path = out_.string();
    const std::string err_path = out_.string() + ".err";
    const std::string folder = directory.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    start_ = SpeakerClock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const rlimit core_limit{core ? RLIM_INFINITY : 0,
                              core ? RLIM_INFINITY : 0};
      ::setrlimit(RLIMIT_CORE, &core_limit);
      // The test's own blocked or ignored signals are not the program's.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::signal(signal_number, SIG_DFL);
      }
      const int in = ::open("/dev/null", O_RDONLY);
      const int out =
          ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err =
          ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (::chdir(folder.c_str()) != 0) {
        ::_exit(126);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~RawRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  RawRun(const RawRun&) = delete;
  RawRun& operator=(const RawRun&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status.
  int Wait() {
    if (!waited_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      waited_ = true;
      elapsed_ = SpeakerClock::now() - start_;
    }
    return status_;
  }
  SpeakerClock::duration elapsed() const { return elapsed_; }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(out_.string() + ".err"); }

 private:
  static int Serial() {
    static std::atomic<int> next{0};
    return next++;
  }
  static std::string Slurp(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return text;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
  }

  std::filesystem::path out_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool waited_ = false;
  SpeakerClock::time_point start_;
  SpeakerClock::duration elapsed_{};
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_SPEAKER_CAPTURE_H_
