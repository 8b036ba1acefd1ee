/*
 * Starts a program in a child process with a chosen environment and descriptors, then gathers its
 * output, status, time and peak memory. The StartedProgram constructor makes the pipes and forks,
 * and Wait drains them, reaps the child and checks its standard error for sanitizer reports.
 * RunProgram does both in one step. The remaining functions build the environment and expected
 * text, or pick lines out of captured bytes.
 */
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "support/exec_line.h"

namespace zorvelin::testing {

std::filesystem::path BuiltProgram(const std::string& name) {
  return std::filesystem::path(ZORVELIN_BINARY_DIR) / name;
}

std::string UsageBytes() {
  static const char* const kUsageLines[] = {
      "",
      "Syntax: zorvelin filename",
      "",
      "filename:  the name of the file to be read (read the doc for more info)",
      "",
      "",
      "Written by: The zorvelin authors [https://zorvelin.example.org]",
      // One line, split in two literals (the parentheses say so to Clang).
      ("Please send your questions and comments to: "
       "authors@zorvelin.example.org"),
  };
  // The first entry is empty, so the result opens with a bare "\r\n".
  std::string bytes;
  for (const char* line : kUsageLines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

std::vector<std::string> ProgramEnvironment(
    const std::vector<std::string>& entries) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=/tmp"};
  bool audio_given = false;
  for (const std::string& entry : entries) {
    // The "=" is part of the test, so ZORVELIN_AUDIO_X=1 would not count as given, while an empty
    // value does.
    audio_given |= entry.rfind("ZORVELIN_AUDIO=", 0) == 0;
    environment.push_back(entry);
  }
  if (!audio_given) {
    environment.push_back("ZORVELIN_AUDIO=none");
  }
  // Sanitizer builds pass their settings on to the program under test.
  for (const char* name : kSanitizerOptionNames) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  return environment;
}

std::vector<std::string> SanitizerReports(const std::string& text) {
  // What opens each report: AddressSanitizer's and LeakSanitizer's error
  // lines and a fault signal caught, UndefinedBehaviorSanitizer's
  // "FILE:LINE:COLUMN: runtime error:", and ThreadSanitizer's warnings and
  // fatal errors.
  static const char* const kOpenings[] = {
      "ERROR: AddressSanitizer",  "AddressSanitizer:DEADLYSIGNAL",
      "ERROR: LeakSanitizer",     ": runtime error: ",
      "WARNING: ThreadSanitizer", "FATAL: ThreadSanitizer"};
  std::vector<std::string> reports;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    for (const char* opening : kOpenings) {
      // Searched anywhere in the line, since a report may carry a prefix such as "==123==" or a
      // file position.
      if (line.find(opening) != std::string::npos) {
        reports.push_back(line);
        // A line that matches two openings is still listed once.
        break;
      }
    }
    // After a last line with no newline this is size + 1, which ends the loop.
    start = end + 1;
  }
  return reports;
}

void ExpectNoSanitizerReport(const std::string& text,
                             const std::string& where) {
  if (!SanitizerReports(text).empty()) {
    ADD_FAILURE() << "sanitizer report from " << where << ":\n" << text;
  }
}

StartedProgram::StartedProgram(const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these ends out of the started program, and dup2 clears the flag on its
  // copies at 1 and 2. A write end left open elsewhere would keep Wait from seeing end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const std::string program = options.program.empty()
                                  ? BuiltProgram("zorvelin").string()
                                  : options.program;
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), options.arguments.begin(),
                   options.arguments.end());
  // Built before the fork: in a child forked from a threaded process, allocating memory could hang
  // on a lock another thread held.
  const ExecLine line(program, std::move(arguments),
                      ProgramEnvironment(options.environment));
  program_ = program;

  start_ = std::chrono::steady_clock::now();
  child_ = ::fork();
  if (child_ == 0) {
    ::setsid();  // no controlling terminal
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    if (options.close_stdout) {
      ::close(out_pipe[0]);
    }
    ::dup2(out_pipe[1], 1);
    // Opened before the change of user and of folder, so a relative path is taken from the test's
    // own working directory.
    if (!options.stdout_file.empty()) {
      const int out = ::open(options.stdout_file.c_str(), O_WRONLY);
      if (out < 0 || ::dup2(out, 1) < 0) {
        // _exit leaves out the exit handlers and stdio buffers copied from the test process. The
        // codes 125, 126 and 127 tell which setup step failed.
        _exit(125);
      }
    }
    ::dup2(err_pipe[1], 2);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(126);
    }
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
      _exit(127);
    }
    // Last, because the dup2 calls above would fill these numbers again.
    for (int fd : options.closed_descriptors) {
      ::close(fd);
    }
    line.Exec();
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With the read end closed in both processes, the program's writes to the pipe meet no reader.
  if (options.close_stdout) {
    ::close(out_pipe[0]);
  } else {
    out_fd_ = out_pipe[0];
  }
  err_fd_ = err_pipe[0];
}

StartedProgram::~StartedProgram() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    Wait();
  }
}

// Reads both pipes together until each ends, so the program cannot block on one full pipe while
// the other is being read, and only then reaps it.
RunResult StartedProgram::Wait() {
  RunResult result;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Without a stdout pipe out_fd_ is -1, an entry that poll ignores, so only stderr is counted.
  int open_count = out_fd_ >= 0 ? 2 : 1;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can arrive with bytes still unread, so reading goes on until read returns 0.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buffer[65536];
        ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
        if (count <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(count));
        }
      }
    }
  }
  int wait_status = 0;
  rusage usage{};
  ::wait4(child_, &wait_status, 0, &usage);
  // Marks the child as reaped, so the destructor does not signal a pid that may by then belong to
  // another process.
  child_ = -1;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  result.peak_resident_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // A run ended by SIGKILL (9) gives 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
  ExpectNoSanitizerReport(result.err, program_);
  return result;
}

RunResult RunProgram(const RunOptions& options) {
  return StartedProgram(options).Wait();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks back from the end one line at a time and stops at the first that is no complete hint, so a
// hint followed by other text stays. "a\nzorvelin: hint: x\n" has 20 bytes: the last line starts
// at 2 and is dropped, "a" stops the walk, and "a\n" is returned.
std::string WithoutHints(const std::string& err) {
  std::size_t end = err.size();
  while (end > 0) {
    const std::size_t start =
        end < 2 ? 0 : (err.rfind('\n', end - 2) + 1);  // npos + 1 is 0
    if (err.compare(start, 16, "zorvelin: hint: ") != 0 ||
        err[end - 1] != '\n') {
      break;
    }
    end = start;
  }
  return err.substr(0, end);
}

}  // namespace zorvelin::testing
