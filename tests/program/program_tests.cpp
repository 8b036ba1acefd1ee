// Whole runs of the program in-process: the memory screen, a file system in
// memory and the simulated timer stand where the terminal, the host's files
// and the audio device stand in the real programs, so the usage screen, a
// played song, the error report and its key prompt, and the NO87 echo are
// checked byte for byte and tick for tick in milliseconds.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/fake_file_system.h"
#include "program/program.h"
#include "program/sound_opener.h"
#include "runtime/error.h"
#include "runtime/screen.h"
#include "runtime/song_observer.h"
#include "sound/ports.h"
#include "sound/sound_backend.h"
#include "support/simulated_timer.h"
#include "support/string_sink.h"

namespace zorvelin::testing {
namespace {

// What the speaker was told, at the tick it was told: each count written
// to channel 2, and each change of the gate.
class RecordingBackend final : public SoundBackend, public SpeakerPort {
 public:
  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return timer_; }
  void SetGate(bool on) override {
    if (gates.empty() || gates.back().second != on) {
      gates.emplace_back(timer_.ticks, on);
    }
  }
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t divisor) override {
    counts.emplace_back(timer_.ticks, divisor);
  }

  std::vector<std::pair<uint64_t, uint16_t>> counts;
  std::vector<std::pair<uint64_t, bool>> gates;
  const SimulatedTimer& simulated_timer() const { return timer_; }

 private:
  SimulatedTimer timer_;
};

class Opener final : public SoundOpener {
 public:
  std::shared_ptr<SoundBackend> OpenSound() override {
    ++opens;
    if (refuse) {
      return nullptr;
    }
    backend = std::make_shared<RecordingBackend>();
    return backend;
  }
  bool refuse = false;
  int opens = 0;
  std::shared_ptr<RecordingBackend> backend;
};

class ErrorsHeard final : public SongObserver {
 public:
  void ErrorRaised(uint16_t code) override { codes.push_back(code); }
  void LineRead(std::span<const uint8_t>,
                std::span<const uint8_t> last_field) override {
    fields.emplace_back(last_field.begin(), last_field.end());
  }
  std::vector<uint16_t> codes;
  std::vector<std::string> fields;
};

// The worked example: four values on lines with a TAB and a line without.
constexpr char kWorkedExample[] =
    "note\t37\r\nlength\t8\r\nrest\t99\r\nlength\t4\r\ntitle\r\n";

struct OneRun {
  std::vector<std::string> arguments = {"song.txt"};
  std::optional<std::string> no87;
  std::string song = kWorkedExample;
  bool console = false;
  bool keyboard = false;
  bool refuse_sound = false;

  // What came of it.
  int status = -1;
  std::string out;
  int keys_waited = 0;
  Opener opener;
  ErrorsHeard heard;
  MemoryScreen screen{80, 25};

  OneRun& Go() {
    FakeFileSystem files;
    files.files["C:\\SONG.TXT"].bytes = song;
    StringSink sink;
    opener.refuse = refuse_sound;
    ProgramPorts ports;
    ports.arguments = arguments;
    ports.no87 = no87;
    ports.screen = &screen;
    ports.out = &sink;
    ports.stdout_is_console = console;
    ports.stdin_is_console = keyboard;
    if (keyboard) {
      ports.wait_for_key = [this] { ++keys_waited; };
    }
    ports.files = &files;
    ports.sound = &opener;
    ports.observer = &heard;
    Program program(std::move(ports));
    status = program.Run();
    out = sink.bytes;
    return *this;
  }
};

// The eight lines of the usage screen as redirected output writes them.
constexpr char kUsage[] =
    "\r\n"
    "Syntax: zorvelin filename\r\n"
    "\r\n"
    "filename:  the name of the file to be read (read the doc for more "
    "info)\r\n"
    "\r\n"
    "\r\n"
    "Written by: The zorvelin authors [https://zorvelin.example.org]\r\n"
    "Please send your questions and comments to: "
    "authors@zorvelin.example.org\r\n";

TEST(ProgramRun, UsageScreenForNoNameQuestionMarkAndSlashQuestionMark) {
  const std::vector<std::vector<std::string>> tails = {
      {}, {"?"}, {"/?"}, {"   "}, {"", ""}};
  for (const auto& tail : tails) {
    OneRun run;
    run.arguments = tail;
    run.Go();
    SCOPED_TRACE(::testing::PrintToString(tail));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.opener.opens, 0) << "the usage screen opened the sound";
  }
}

TEST(ProgramRun, MissingSongGivesItsMessageAndTheUsageScreen) {
  OneRun run;
  run.arguments = {"nosuch.txt"};
  run.Go();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("Error: File not found.\r\n") + kUsage);
  EXPECT_EQ(run.opener.opens, 0);
  EXPECT_EQ(run.heard.codes, std::vector<uint16_t>{error::kFileNotFound});
}

// The worked example, tick for tick: note 37 (divisor 2281) sounds for 130
// ticks, its gap of 18 ticks and the quarter rest of 300 are the silence
// divisor 18; the whole tune is heard before the screen is cleared.
TEST(ProgramRun, PlaysTheWorkedExampleToItsEnd) {
  OneRun run;
  run.Go();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "parsing....Done playing.\r\n");
  EXPECT_EQ(run.heard.fields,
            (std::vector<std::string>{"37", "8", "99", "4", ""}));
  ASSERT_EQ(run.opener.opens, 1);
  const RecordingBackend& backend = *run.opener.backend;
  // Each event's count is written at the tick it begins: the note, its gap,
  // the rest. The start closes the gate and opens it again for the first
  // event; it closes after the last.
  const std::vector<std::pair<uint64_t, uint16_t>> expected_counts = {
      {0, 2281}, {130, 18}, {148, 18}};
  EXPECT_EQ(backend.counts, expected_counts);
  const std::vector<std::pair<uint64_t, bool>> expected_gates = {
      {0, false}, {0, true}, {448, false}};
  EXPECT_EQ(backend.gates, expected_gates);
  // 130 + 18 + 300 ticks: the rest is heard too.
  ASSERT_EQ(backend.simulated_timer().removals.size(), 1u);
  EXPECT_EQ(backend.simulated_timer().removals[0], 448u);
}

TEST(ProgramRun, OnTheConsoleTheScreenIsClearedBeforeDonePlaying) {
  OneRun run;
  run.console = true;
  run.screen.Fill('#');
  run.Go();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.screen.Row(1), "Done playing." + std::string(67, ' '));
  EXPECT_EQ(run.screen.Row(2), std::string(80, ' '));
}

// A note above 84 is an illegal function call (two values: the walk takes
// two steps, two dots), reported at the address of
// the handler's raise; the key prompt follows only when both standard
// input and output are the console.
TEST(ProgramRun, ErrorReportWithItsAddressAndTheKeyPrompt) {
  constexpr char kReport[] =
      "\r\nIllegal function call in line No line number in module ZORVELIN "
      "at address 0001:0097\r\n";
  struct Case {
    const char* name;
    bool console;
    bool keyboard;
    std::string out;
    int keys;
  } cases[] = {
      {"redirected", false, false, std::string("parsing...") + kReport, 0},
      {"console without keyboard", true, false, kReport, 0},
      {"console and keyboard", true, true,
       std::string(kReport) + "\r\nHit any key to return to system\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneRun run;
    run.song = "note\t85\r\nlength\t4\r\n";
    run.console = c.console;
    run.keyboard = c.keyboard;
    run.Go();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.keys_waited, c.keys);
    EXPECT_EQ(run.heard.codes,
              std::vector<uint16_t>{error::kIllegalFunctionCall});
    if (c.console) {
      EXPECT_EQ(run.screen.Row(1).substr(0, 11), "parsing... ");
    }
  }
}

TEST(ProgramRun, No87ValueIsEchoedFirstWithoutItsLeadingBlanks) {
  struct Case {
    std::optional<std::string> no87;
    std::string echo;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"   ", ""},
      {"x", "x\r\n"},
      {"  Coprocessor off  ", "Coprocessor off  \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no87.value_or("(unset)"));
    OneRun run;
    run.no87 = c.no87;
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.echo + "parsing....Done playing.\r\n");
  }
}

// A sound that refuses the run (a render target that cannot be had) ends it
// with status 1 before anything plays, and without "Done playing.".
TEST(ProgramRun, RefusedSoundEndsTheRunBeforeAnythingPlays) {
  OneRun run;
  run.refuse_sound = true;
  run.Go();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.opener.opens, 1);
  EXPECT_EQ(run.out, "parsing.");
}

}  // namespace
}  // namespace zorvelin::testing
