// Limits the run cannot get past: an address space too small for its
// threads ends it with one line and status 1, never an abort; an endless
// song (a character device that never ends) plays nothing and ends cleanly
// on Ctrl-C or SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fault_support.h"
#include "run_program.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;

TEST(FaultLimits, ASmallAddressSpaceEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory does not fit in 12 MB";
#endif
  struct Case {
    const char* program;
    const char* argument;
  };
  const Case cases[] = {{"zorvelin", "song.txt"},
                        {"zorvelin-tune", "T255L64C"}};
  TempDir dir;
  dir.Write("song.txt", NoteSong(4, 16));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RunOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "ulimit -v 12288; exec " +
                                   BuiltProgram(c.program).string() + " " +
                                   c.argument};
    options.directory = dir.path();
    const RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string err = WithoutHints(run.err);
    EXPECT_TRUE(err.starts_with(std::string(c.program) +
                                ": not enough memory or threads to run ("))
        << err;
    EXPECT_TRUE(err.ends_with(")\n")) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos);
  }
}

TEST(FaultEndlessSong, DevZeroPlaysNothingAndEndsOnASignal) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    RunOptions options;
    options.arguments = {"/dev/zero"};
    StartedProgram program(options);
    std::this_thread::sleep_for(milliseconds(1000));
    ASSERT_EQ(::kill(program.pid(), signal_number), 0);
    // A run the signal did not end reads for ever: it is killed after 10 s,
    // which the status then shows.
    std::atomic<bool> ended{false};
    std::thread watchdog([&ended, pid = program.pid()] {
      const auto limit = std::chrono::steady_clock::now() + milliseconds(10000);
      while (!ended && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(milliseconds(20));
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
      }
    });
    const RunResult run = program.Wait();
    ended = true;
    watchdog.join();
    EXPECT_EQ(run.status, 128 + signal_number);
    // The signal's ending takes milliseconds; the rest is slack for a
    // loaded machine and a sanitizer's exit.
    EXPECT_LT(run.elapsed.count(), 5000);
    // Read for as long as it ran, NULs dropped: not one value.
    EXPECT_EQ(run.out, "parsing.");
    EXPECT_EQ(WithoutHints(run.err), "");
  }
}

}  // namespace
}  // namespace zorvelin::testing
