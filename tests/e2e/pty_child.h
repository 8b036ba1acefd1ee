// The built program on a pseudo-terminal of its own, 80 x 25, as its
// controlling terminal: the test reads everything it writes, answers or
// withholds its cursor position report, signals it by its pid, and keeps
// the terminal's slave side open so that what is left in its input after
// the program has ended can be read back.
#ifndef ZORVELIN_TESTS_E2E_PTY_CHILD_H_
#define ZORVELIN_TESTS_E2E_PTY_CHILD_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "support/exec_line.h"

namespace zorvelin::testing {

class PtyChild {
 public:
  using Clock = std::chrono::steady_clock;

  // `reply_after`: how long after each cursor report is asked for the test
  // answers it with row 5, column 1; nothing means never. A `stranger` runs
  // as the unprivileged user "nobody" (when the tests run as root), and the
  // terminal is not its controlling terminal: the kernel takes no bytes from
  // it into the terminal's input (TIOCSTI). `typed_ahead` waits in the
  // terminal's input before the program starts, however late it is run.
  PtyChild(const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment,
           const std::filesystem::path& directory,
           std::optional<std::chrono::milliseconds> reply_after,
           bool stranger = false, const std::string& typed_ahead = "")
      : reply_after_(reply_after) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      return;
    }
    if (!typed_ahead.empty()) {
      Type(typed_ahead);
    }
    std::vector<std::string> env = ProgramEnvironment(environment);
    env.push_back("TERM=xterm");
    const std::string program = BuiltProgram("zorvelin").string();
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const ExecLine line(program, std::move(args), std::move(env));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (!stranger) {
        ::ioctl(slave_, TIOCSCTTY, 0);
      } else if (::geteuid() == 0 &&
                 (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        _exit(126);
      }
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      if (slave_ > 2) {
        ::close(slave_);
      }
      if (::chdir(directory.c_str()) != 0) {
        _exit(127);
      }
      line.Exec();
    }
    started_ = Clock::now();
  }

  // A sanitizer report among what the program wrote fails the test.
  ~PtyChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int ignored = 0;
      ::waitpid(pid_, &ignored, 0);
    }
    if (pid_ > 0) {
      Drain();
      ExpectNoSanitizerReport(output_, "the program on a pseudo-terminal");
    }
    if (master_ >= 0) {
      ::close(master_);
    }
    if (slave_ >= 0) {
      ::close(slave_);
    }
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  int reports_asked() const { return reports_asked_; }
  int replies_written() const { return replies_written_; }
  Clock::time_point started() const { return started_; }

  // Reads and answers until `done` holds of the output, the program ends, or
  // `timeout` passes; true when `done` held.
  template <typename Done>
  bool ReadUntil(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done(output_)) {
      if (status_ || Clock::now() >= deadline) {
        return done(output_);
      }
      Pump(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Reads and answers until the program has ended; its status as a shell
  // shows it (128 + N after signal N), or -1 after `timeout`.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && Clock::now() < deadline) {
      Pump(std::chrono::milliseconds(5));
    }
    // What was written just before the end.
    Drain();
    return status_.value_or(-1);
  }

  // Bytes typed at the terminal, as a user's keys reach the program.
  void Type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) {
      return;
    }
  }

  // Whatever the terminal still holds for the next program to read, read in
  // non-canonical mode so that a partial line counts too.
  std::string LeftInInput() {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &mode);
    std::string left;
    char buffer[256];
    for (;;) {
      const ssize_t got = ::read(slave_, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      left.append(buffer, static_cast<std::size_t>(got));
    }
    return left;
  }

 private:
  // Reads what the ended program left unread on the terminal; the slave
  // side held open here, the master never reports its end.
  void Drain() {
    std::size_t before = 0;
    do {
      before = output_.size();
      Pump(std::chrono::milliseconds(0));
    } while (output_.size() > before);
  }

  void Pump(std::chrono::milliseconds wait) {
    const auto now = Clock::now();
    // A reply is written only to a program still running: after its end it
    // would be left in the input by the test itself.
    for (auto it = replies_due_.begin(); it != replies_due_.end();) {
      if (*it <= now && !status_) {
        const char reply[] = "\x1b[5;1R";
        if (::write(master_, reply, sizeof reply - 1) < 0) {
          return;
        }
        ++replies_written_;
        it = replies_due_.erase(it);
      } else {
        ++it;
      }
    }
    pollfd poll_fd{master_, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(wait.count())) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
        const std::string query = "\x1b[6n";
        for (std::size_t at = output_.find(query, searched_);
             at != std::string::npos; at = output_.find(query, searched_)) {
          ++reports_asked_;
          searched_ = at + query.size();
          if (reply_after_) {
            replies_due_.push_back(Clock::now() + *reply_after_);
          }
        }
      }
    }
    if (!status_) {
      int wait_status = 0;
      if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
        status_ = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
                  : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                             : -1;
      }
    }
  }

  std::optional<std::chrono::milliseconds> reply_after_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::string output_;
  std::size_t searched_ = 0;
  int reports_asked_ = 0;
  int replies_written_ = 0;
  std::vector<Clock::time_point> replies_due_;
  std::optional<int> status_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_PTY_CHILD_H_
