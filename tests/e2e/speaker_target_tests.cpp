// ZORVELIN_AUDIO=speaker:PATH on the built programs, for what PATH may be:
// a file of the user's is never emptied (only a new, empty or earlier
// capture file is taken, and written as a render is), a device that is no
// speaker is never opened for writing (strace shows the opens), one run at
// a time has a speaker, and a speaker whose reader fell behind still ends
// silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_program.h"
#include "speaker_capture.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;

struct Program {
  const char* name;
  bool tune;
};
constexpr Program kPrograms[] = {{"zorvelin-tune", true}, {"zorvelin", false}};

// A run of `program` on ZORVELIN_AUDIO=`audio` playing `music` (a
// zorvelin-tune command; zorvelin gets a song of quarter notes instead,
// with a value its parser refuses when `music` ends in "X").
RunResult Play(const Program& program, const TempDir& dir,
               const std::string& audio, const std::string& music) {
  RunOptions options{.environment = {"ZORVELIN_AUDIO=" + audio},
                     .directory = dir.path()};
  if (program.tune) {
    options.program = BuiltProgram("zorvelin-tune").string();
    options.arguments = {music};
  } else {
    std::string song = "note\t34\r\nlength\t8\r\nnote\t37\r\nlength\t8\r\n";
    if (music.ends_with("X")) {
      song += "note\t85\r\nlength\t8\r\n";
    }
    dir.Write("song.txt", song);
    options.arguments = {"song.txt"};
  }
  return RunProgram(options);
}

// What a refusal of the speaker says after the program's name, when it is
// the one line of standard error (but the hints); empty otherwise.
std::string Refusal(const std::string& err) {
  const std::string line = WithoutHints(err);
  constexpr std::string_view kSays = ": cannot play on the PC speaker: ";
  const std::size_t at = line.find(kSays);
  if (at == std::string::npos || line.find('\n') != line.size() - 1 ||
      !line.starts_with("zorvelin")) {
    return "";
  }
  return line.substr(at + kSays.size(), line.size() - 1 - at - kSays.size());
}

std::string Event(uint16_t type, uint16_t code, int32_t value) {
  std::string bytes(24, '\0');
  std::memcpy(bytes.data() + 16, &type, 2);
  std::memcpy(bytes.data() + 18, &code, 2);
  std::memcpy(bytes.data() + 20, &value, 4);
  return bytes;
}

// Files that are the user's and no capture: refused in one line, status 1,
// left byte for byte as they were, before and after a tune the program
// refuses.
TEST(SpeakerFile, AFileOfTheUsersIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a text", "my thesis\n"},
      {"speaker events and one byte more", Event(0x12, 2, 440) + "x"},
      {"whole events, one of them a key",
       Event(0x12, 2, 440) + Event(1, 30, 1)},
      {"a part of an event", std::string(23, '\0')},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      for (const char* music : {"L8CDE", "L8CDEX"}) {
        SCOPED_TRACE(std::string(program.name) + ", " + c.name + ", " + music);
        TempDir dir;
        const std::filesystem::path file = dir.Write("thesis.txt", c.bytes);
        const RunResult run = Play(program, dir, "speaker:thesis.txt", music);
        EXPECT_EQ(run.status, 1);
        const std::string err = Refusal(run.err);
        EXPECT_TRUE(
            err.starts_with("thesis.txt is a file that holds "
                            "something other than speaker events"))
            << run.err;
        EXPECT_EQ(ReadFile(file), c.bytes);
      }
    }
  }
}

// A new file, an empty one and an earlier capture are taken: the file holds
// the run's events once it has played (the opening silence, each tone and
// its gap); an earlier capture is replaced whole.
TEST(SpeakerFile, ANewEmptyOrEarlierCaptureIsWrittenWithTheTune) {
  for (const Program& program : kPrograms) {
    for (const char* start : {"new", "empty", "capture"}) {
      SCOPED_TRACE(std::string(program.name) + ", " + start);
      TempDir dir;
      const std::filesystem::path file = dir.path() / "speaker.events";
      if (std::string(start) == "empty") {
        dir.Write("speaker.events", "");
      } else if (std::string(start) == "capture") {
        dir.Write("speaker.events",
                  Event(0x12, 2, 0) + Event(0, 0, 0) + Event(0x12, 2, 880));
      }
      const RunResult run =
          Play(program, dir, "speaker:speaker.events", "T255L16N34N37");
      EXPECT_EQ(run.status, 0) << run.err;
      const std::vector<SpeakerEvent> events = EventsOf(ReadFile(file));
      EXPECT_EQ(ReadFile(file).size() % 24, 0u);
      std::vector<int32_t> tones;
      for (const SpeakerEvent& event : events) {
        EXPECT_EQ(event.type, 0x12);
        tones.push_back(event.hz);
      }
      EXPECT_EQ(tones, (std::vector<int32_t>{0, 440, 0, 523, 0}))
          << TonesText(events);
      // The capture is itself taken by the next run.
      const RunResult again =
          Play(program, dir, "speaker:speaker.events", "T255L16N34N37");
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(EventsOf(ReadFile(file)).size(), 5u);
    }
  }
}

// A tune refused before anything plays leaves an earlier capture as it was,
// as a render's target is left.
TEST(SpeakerFile, ARefusedTuneLeavesTheCaptureAsItWas) {
  TempDir dir;
  const std::string capture =
      Event(0x12, 2, 0) + Event(0x12, 2, 880) + Event(0x12, 2, 0);
  const std::filesystem::path file = dir.Write("speaker.events", capture);
  const RunResult run =
      Play(kPrograms[0], dir, "speaker:speaker.events", "L8CDEFGABX");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ReadFile(file), capture);
}

// The opens of a run under strace: any that asks to write `target`.
std::vector<std::string> WritingOpens(const std::string& trace,
                                      const std::string& target) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) {
      end = trace.size();
    }
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (line.find("\"" + target + "\"") != std::string::npos &&
        (line.find("O_WRONLY") != std::string::npos ||
         line.find("O_RDWR") != std::string::npos ||
         line.find("O_CREAT") != std::string::npos ||
         line.find("O_TRUNC") != std::string::npos)) {
      found.push_back(line);
    }
  }
  return found;
}

// LeakSanitizer cannot work under ptrace; the runs without strace check for
// leaks on the same road.
std::string LeakCheckOff() {
  const char* value = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") +
         (value != nullptr ? std::string(value) + ":" : "") + "detect_leaks=0";
}

// A character device that is no speaker is found out without a writing open
// (an open alone arms a watchdog, or makes a terminal the controlling one):
// /dev/zero, and a pseudo-terminal's slave that the test opens. strace's
// record of every open of the run shows none for writing.
TEST(SpeakerDevice, NoDeviceButASpeakerIsOpenedForWriting) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  for (const Program& program : kPrograms) {
    for (const std::string& device : {std::string("/dev/zero"), slave}) {
      SCOPED_TRACE(std::string(program.name) + " on " + device);
      TempDir dir;
      const std::filesystem::path trace = dir.path() / "trace";
      RunOptions options{
          .arguments = {"-f", "-qq", "-e", "trace=open,openat,openat2,creat",
                        "-o", trace.string(),
                        BuiltProgram(program.name).string()},
          .environment = {"ZORVELIN_AUDIO=speaker:" + device, LeakCheckOff()},
          .directory = dir.path(),
          .program = "/usr/bin/strace"};
      if (program.tune) {
        options.arguments.push_back("N34");
      } else {
        dir.Write("song.txt", "note\t34\r\nlength\t4\r\n");
        options.arguments.push_back("song.txt");
      }
      const RunResult run = RunProgram(options);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(Refusal(run.err),
                device +
                    " is not an input device that takes tones "
                    "(SND_TONE); the PC speaker is "
                    "/dev/input/by-path/platform-pcspkr-event-spkr once "
                    "the pcspkr driver is loaded (\"sudo modprobe "
                    "pcspkr\")")
          << run.err;
      const std::string opens = ReadFile(trace);
      // The trace holds the run's opens: the device was looked at.
      EXPECT_NE(opens.find("\"" + device + "\""), std::string::npos) << opens;
      for (const std::string& line : WritingOpens(opens, device)) {
        ADD_FAILURE() << "opened for writing: " << line;
      }
    }
  }
  ::close(master);
}

// Until the FIFO has had its first tone.
bool FirstTone(CaptureFifo& fifo) {
  return fifo.WaitFor(
      [](const auto& events) {
        for (const SpeakerEvent& event : events) {
          if (event.hz != 0) {
            return true;
          }
        }
        return false;
      },
      milliseconds(20000));
}

// Two runs on one speaker: the second is refused at once, in one line that
// names the first's process, and writes nothing to it (not even its opening
// silence); once the first has died, even by SIGKILL, the speaker is free.
TEST(SpeakerLock, ASecondRunIsRefusedNamingTheFirst) {
  for (const Program& second : kPrograms) {
    SCOPED_TRACE(std::string("the second run is ") + second.name);
    TempDir dir;
    CaptureFifo fifo(dir.path() / "speaker");
    ASSERT_TRUE(fifo.ok());
    RawRun first(BuiltProgram("zorvelin-tune").string(),
                 {"T120L4N25N27N29N30N32N34"}, {fifo.Audio()}, dir.path());
    ASSERT_TRUE(FirstTone(fifo));
    const std::size_t before = fifo.Events().size();
    const RunResult run =
        Play(second, dir, "speaker:" + fifo.path().string(), "L8CDE");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_LT(run.elapsed, milliseconds(1500));
    EXPECT_EQ(Refusal(run.err), fifo.path().string() +
                                    " is in use by another run (process " +
                                    std::to_string(first.pid()) +
                                    "): wait for it to end, or end it")
        << run.err;
    // The first run's events go on as they were: a tone and its gap in
    // turn, no silence of the second's among them.
    std::this_thread::sleep_for(milliseconds(100));
    const std::vector<SpeakerEvent> events = fifo.Events();
    ASSERT_GE(events.size(), before);
    for (std::size_t i = 1; i < events.size(); ++i) {
      EXPECT_EQ(events[i].hz == 0, i % 2 == 0) << TonesText(events);
    }
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    first.Wait();
    const RunResult after =
        Play(second, dir, "speaker:" + fifo.path().string(), "T255L64CDE");
    EXPECT_EQ(after.status, 0) << after.err;
  }
}

// A reader that falls behind: the pipe fills, a write fails and the tune
// goes on without the speaker, which was left sounding the last tone it
// took. Once the reader reads again the speaker gets its silence, and the
// run says what happened. The notes are legato: no gap silences the speaker
// by chance.
TEST(SpeakerFailure, ASpeakerLeftSoundingIsSilencedWhenItTakesEventsAgain) {
  TempDir dir;
  CaptureFifo fifo(dir.path() / "speaker");
  ASSERT_TRUE(fifo.ok());
  ASSERT_GT(fifo.Shrink(4096), 0);
  fifo.Hold(true);
  std::string music = "T255L64ML";
  for (int i = 0; i < 500; ++i) {
    music += i % 2 == 0 ? "N34" : "N37";
  }
  RawRun run(BuiltProgram("zorvelin-tune").string(), {music}, {fifo.Audio()},
             dir.path());
  // 4096 bytes hold 170 events; at some 80 a second the pipe is full well
  // within 4 s, and the tune lasts some 6 s.
  std::this_thread::sleep_for(milliseconds(4000));
  fifo.Hold(false);
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << "wait status " << status;
  EXPECT_NE(run.Err().find("stopped reading the speaker"), std::string::npos)
      << run.Err();
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(5000)));
  const std::vector<SpeakerEvent> events = fifo.Events();
  ASSERT_GT(events.size(), 100u);
  EXPECT_LT(events.size(), 400u) << "the pipe never filled";
  EXPECT_EQ(events.back().hz, 0) << TonesText(events);
  // The silence is the only one after the opening one: the notes were
  // legato.
  int silences = 0;
  for (const SpeakerEvent& event : events) {
    silences += event.hz == 0 ? 1 : 0;
  }
  EXPECT_EQ(silences, 2) << TonesText(events);
}

}  // namespace
}  // namespace zorvelin::testing
