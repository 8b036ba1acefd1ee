// The speaker on a FIFO, and every signal that can end a run sent at a
// random moment of the tune: the last event the speaker gets is silence,
// whether the signal thread ends the run (status 128 + N), a fatal signal
// kills the process (which dies of it as it would without the silence), the
// divide error reports (status 1), or the signal is one the program ignores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "speaker_capture.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;

enum class Outcome {
  kExits128PlusN,  // the signal thread ends the run
  kDiesOfIt,       // the default action: the process is killed by it
  kDivideError,    // the report and status 1
  kPlaysOn,        // ignored: the tune ends as ever, status 0
};

struct SignalCase {
  int signal_number;
  Outcome outcome;
  int moments;  // how many random moments it is sent at
};

bool IsFatal(int signal_number) {
  for (int fatal : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP, SIGSYS}) {
    if (signal_number == fatal) {
      return true;
    }
  }
  return false;
}

// Every signal whose default action ends a process and that a process can
// catch (all but SIGKILL and SIGSTOP), with what each program does at it.
std::vector<SignalCase> CasesFor(bool tune) {
  std::vector<SignalCase> cases;
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (signal_number > 31 && signal_number < SIGRTMIN) {
      continue;  // the C library's own
    }
    switch (signal_number) {
      case SIGKILL:
      case SIGSTOP:
      case SIGCHLD:
      case SIGCONT:
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
      case SIGURG:
      case SIGWINCH:
        continue;  // not catchable, or not an ending
      default:
        break;
    }
    if (IsFatal(signal_number)) {
      cases.push_back({signal_number, Outcome::kDiesOfIt, 3});
    } else if (signal_number == SIGFPE) {
      cases.push_back({signal_number,
                       tune ? Outcome::kDiesOfIt : Outcome::kDivideError, 3});
    } else if (signal_number == SIGPIPE) {
      // zorvelin ignores it (a closed standard output must not end the
      // tune); zorvelin-tune dies of it.
      cases.push_back(
          {signal_number, tune ? Outcome::kDiesOfIt : Outcome::kPlaysOn, 3});
    } else {
      cases.push_back({signal_number, Outcome::kExits128PlusN, 1});
    }
  }
  return cases;
}

// The sanitizers' own handlers of the fault signals would report instead
// of the default action: the program's are the subject here.
std::vector<std::string> SanitizerDefaults() {
  std::vector<std::string> entries;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    std::string joined = value != nullptr ? std::string(value) + ":" : "";
    entries.push_back(std::string(name) + "=" + joined +
                      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                      "handle_sigill=0:handle_abort=0:handle_sigtrap=0");
  }
  return entries;
}

// Four quarter notes at tempo 120: 2 s of tune.
constexpr int kNotes[] = {25, 27, 29, 30};

void RunOne(bool tune, const SignalCase& c, int moment_ms) {
  const std::string name = std::string(tune ? "zorvelin-tune " : "zorvelin ") +
                           strsignal(c.signal_number) + " (" +
                           std::to_string(c.signal_number) + ") at " +
                           std::to_string(moment_ms) + " ms";
  SCOPED_TRACE(name);
  TempDir dir;
  CaptureFifo fifo(dir.path() / "speaker");
  ASSERT_TRUE(fifo.ok());
  std::vector<std::string> environment = SanitizerDefaults();
  environment.push_back(fifo.Audio());
  std::vector<std::string> arguments;
  std::string program;
  if (tune) {
    program = BuiltProgram("zorvelin-tune").string();
    arguments.push_back("T120L4");
    for (int note : kNotes) {
      arguments.push_back("N" + std::to_string(note));
    }
  } else {
    program = BuiltProgram("zorvelin").string();
    std::string song;
    for (int note : kNotes) {
      song += "note\t" + std::to_string(note) + "\r\nlength\t4\r\n";
    }
    dir.Write("song.txt", song);
    arguments.push_back("song.txt");
  }
  RawRun run(program, arguments, environment, dir.path());
  // From the first tone on: a moment in a note, a gap or between events.
  ASSERT_TRUE(fifo.WaitFor(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const SpeakerEvent& e) { return e.hz != 0; });
      },
      milliseconds(20000)))
      << "no tone";
  std::this_thread::sleep_for(milliseconds(moment_ms));
  ASSERT_EQ(::kill(run.pid(), c.signal_number), 0);
  const int status = run.Wait();
  switch (c.outcome) {
    case Outcome::kExits128PlusN:
      EXPECT_TRUE(WIFEXITED(status) &&
                  WEXITSTATUS(status) == 128 + c.signal_number)
          << "wait status " << status << "\n"
          << run.Err();
      break;
    case Outcome::kDiesOfIt:
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << "wait status " << status << "\n"
          << run.Err();
      break;
    case Outcome::kDivideError:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
          << "wait status " << status << "\n"
          << run.Err();
      EXPECT_NE(run.Out().find("Division by zero"), std::string::npos)
          << run.Out();
      break;
    case Outcome::kPlaysOn:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "wait status " << status << "\n"
          << run.Err();
      EXPECT_NE(run.Out().find("Done playing."), std::string::npos);
      break;
  }
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(5000)));
  EXPECT_EQ(fifo.LeftOver(), 0u);
  const std::vector<SpeakerEvent> events = fifo.Events();
  ASSERT_GE(events.size(), 2u);
  for (const SpeakerEvent& event : events) {
    EXPECT_EQ(event.type, EV_SND);
    EXPECT_EQ(event.code, SND_TONE);
  }
  EXPECT_EQ(events.back().hz, 0) << TonesText(events);
}

class SpeakerSignals : public ::testing::TestWithParam<bool> {};

TEST_P(SpeakerSignals, TheLastEventIsSilenceAndTheStatusIsTheSignals) {
  const bool tune = GetParam();
  struct Job {
    SignalCase c;
    int moment_ms;
  };
  std::vector<Job> jobs;
  std::random_device seed;
  const unsigned seed_value = seed();
  ::testing::Test::RecordProperty("seed", static_cast<int>(seed_value));
  std::mt19937 random(seed_value);
  // Up to 650 ms after the first tone: within its note or its gap, or the
  // next note's.
  std::uniform_int_distribution<int> moment(0, 650);
  for (const SignalCase& c : CasesFor(tune)) {
    for (int i = 0; i < c.moments; ++i) {
      jobs.push_back({c, moment(random)});
    }
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        RunOne(tune, jobs[i].c, jobs[i].moment_ms);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

// A crash dumps core as it did without the silence: the program's wait
// status has the core bit exactly when a shell killed by the same signal in
// the same folder has it. (The sanitizers turn core files off in the
// programs they build.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(SpeakerCrash, DumpsCoreAsAnyProcessDoes) {
  for (int signal_number : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    RawRun peer("/bin/sh",
                {"-c", "kill -" + std::to_string(signal_number) + " $$"}, {},
                dir.path(), true);
    const int peer_status = peer.Wait();
    ASSERT_TRUE(WIFSIGNALED(peer_status));
    CaptureFifo fifo(dir.path() / "speaker");
    ASSERT_TRUE(fifo.ok());
    RawRun run(BuiltProgram("zorvelin-tune").string(), {"T120L4N25N27"},
               {fifo.Audio()}, dir.path(), true);
    ASSERT_TRUE(
        fifo.WaitFor([](const auto& events) { return events.size() >= 2; },
                     milliseconds(20000)));
    ASSERT_EQ(::kill(run.pid(), signal_number), 0);
    const int status = run.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << "wait status " << status;
    EXPECT_EQ(WCOREDUMP(status) != 0, WCOREDUMP(peer_status) != 0);
    ASSERT_TRUE(fifo.WaitForClose(milliseconds(5000)));
    const std::vector<SpeakerEvent> events = fifo.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().hz, 0) << TonesText(events);
    ::testing::Test::RecordProperty(
        std::string("core_") + std::to_string(signal_number),
        WCOREDUMP(status) != 0 ? "dumped" : "none");
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Programs, SpeakerSignals, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "zorvelin_tune"
                                                         : "zorvelin");
                         });

}  // namespace
}  // namespace zorvelin::testing
