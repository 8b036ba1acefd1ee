// Runs the built program as a user would from a script: arguments,
// environment and working directory chosen by the test, standard output and
// standard error captured as bytes, the exit status or signal returned.
#ifndef ZORVELIN_TESTS_E2E_RUN_PROGRAM_H_
#define ZORVELIN_TESTS_E2E_RUN_PROGRAM_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zorvelin::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + N after signal N
  std::chrono::milliseconds elapsed{0};
  long peak_resident_kb = 0;  // the child's peak resident size
};

struct RunOptions {
  std::vector<std::string> arguments;
  // Entries "NAME=VALUE" added to a minimal environment (PATH, HOME and
  // ZORVELIN_AUDIO=none unless given here).
  std::vector<std::string> environment;
  std::filesystem::path directory;  // empty: the current one
  std::string program;              // empty: the built zorvelin
  bool close_stdout = false;        // standard output a closed pipe
  // Standard output opened on this file (such as /dev/full) instead.
  std::filesystem::path stdout_file;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file modes are obeyed.
  bool unprivileged = false;
  // Descriptors among 0 to 2 that the program starts without.
  std::vector<int> closed_descriptors;
};

// The environment variables that hold the sanitizers' settings.
inline constexpr const char* kSanitizerOptionNames[] = {
    "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

// The environment a run gets: PATH, HOME, the entries "NAME=VALUE" of
// `entries`, ZORVELIN_AUDIO=none unless given there, and the sanitizer
// settings of this process.
std::vector<std::string> ProgramEnvironment(
    const std::vector<std::string>& entries);

// Runs without a controlling terminal (a new session), stdin from /dev/null.
// A sanitizer report in its standard error fails the test.
RunResult RunProgram(const RunOptions& options);

// The same run started in the background, for a test that signals it by its
// pid while it runs. Its output is collected by Wait, so a program that
// writes more than a pipe holds waits until then.
class StartedProgram {
 public:
  explicit StartedProgram(const RunOptions& options);
  ~StartedProgram();  // kills and reaps a run that was never waited for
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  int pid() const { return child_; }
  // A sanitizer report in the run's standard error fails the test.
  RunResult Wait();

 private:
  std::string program_;
  int child_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point start_;
};

std::filesystem::path BuiltProgram(const std::string& name);

// The lines that open a report of AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer or ThreadSanitizer in what a program wrote.
std::vector<std::string> SanitizerReports(const std::string& text);

// Fails the running test when `text`, written by the program run `where`
// says, holds a sanitizer report: a report is a fault of the program even
// when the test's own checks pass. Every way the tests start a program
// sends what it wrote to standard error through here.
void ExpectNoSanitizerReport(const std::string& text, const std::string& where);

// The eight lines of the usage screen as redirected output writes them.
std::string UsageBytes();

// Standard error without the lines of hints ("zorvelin: hint: ...") the
// program ends it with.
std::string WithoutHints(const std::string& err);

// The whole of a file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Polls every few milliseconds until `ready` holds, for at most `limit`;
// whether it came to hold.
inline bool WaitFor(const std::function<bool()>& ready,
                    std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (ready()) {
      return true;
    }
  }
  return false;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_RUN_PROGRAM_H_
