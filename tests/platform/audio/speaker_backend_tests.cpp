// The PC speaker backend: the Hz it asks the kernel for, one event for every
// change of what the speaker sounds (read back from a capture file standing
// in for the device), the files it takes and those it leaves alone, and the
// targets it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/speaker_backend.h"
#include "support/temp_dir.h"

namespace zorvelin {
namespace {

using ::zorvelin::testing::TempDir;

// The driver's own rule, written out here: a tone of `hz` loads channel 2
// with 1193182 / hz, for 21 to 32766 Hz.
constexpr uint32_t kPitTickRate = 1193182;
uint32_t DriverCount(uint32_t hz) { return kPitTickRate / hz; }

// Every count the driver can load, with the Hz that load it.
std::map<uint32_t, std::vector<uint32_t>> ReachableCounts() {
  std::map<uint32_t, std::vector<uint32_t>> counts;
  for (uint32_t hz = 21; hz <= 32766; ++hz) {
    counts[DriverCount(hz)].push_back(hz);
  }
  return counts;
}

// The Hz for `divisor` found another way: the nearest reachable count (the
// larger of two equally near), then among its Hz the one whose |hz x divisor
// - 1193180| is least (the lower of two).
uint32_t ExpectedHz(const std::map<uint32_t, std::vector<uint32_t>>& counts,
                    uint32_t divisor) {
  auto above = counts.lower_bound(divisor);
  auto chosen = above;
  if (above == counts.end()) {
    chosen = std::prev(above);
  } else if (above != counts.begin()) {
    auto below = std::prev(above);
    if (divisor - below->first < above->first - divisor) {
      chosen = below;
    }
  }
  uint32_t best = 0;
  int64_t best_miss = INT64_MAX;
  for (uint32_t hz : chosen->second) {
    const int64_t miss = std::llabs(int64_t{hz} * divisor - 1193180);
    if (miss < best_miss) {
      best = hz;
      best_miss = miss;
    }
  }
  return best;
}

TEST(SpeakerToneHz, WorkedExamples) {
  struct Case {
    const char* name;
    uint16_t divisor;
    uint16_t hz;
  };
  // Worked by hand: 1193182 div 440 = 2711, so 440 Hz loads exactly the
  // A's divisor 1193180 div 440; 1193180 div 82 = 14550 but 1193182 div 82
  // = 14551 and 1193182 div 83 = 14375: the low E cannot be had exactly.
  const Case cases[] = {
      {"the rest and gap divisor", 18, 0},
      {"just above hearing", 49, 0},
      {"the lowest audible divisor", 50, 23863},
      {"note 84, 7902 Hz", 150, 7954},
      {"note 34, the A at 440 Hz", 2711, 440},
      {"note 37, 523 Hz", 2281, 523},
      {"note 5, 82 Hz, one off", 14550, 82},
      {"note 1, 65 Hz", 18356, 65},
      {"37 Hz, the generator's lowest", 32248, 37},
      {"below the driver's 21 Hz", 65535, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpeakerToneHz(c.divisor), c.hz);
  }
}

TEST(SpeakerToneHz, NearestReachableCountForEveryDivisor) {
  const auto counts = ReachableCounts();
  for (uint32_t divisor = 50; divisor <= 65535; ++divisor) {
    const uint16_t hz = SpeakerToneHz(static_cast<uint16_t>(divisor));
    ASSERT_EQ(hz, ExpectedHz(counts, divisor)) << "divisor " << divisor;
  }
  for (uint32_t divisor = 0; divisor < 50; ++divisor) {
    ASSERT_EQ(SpeakerToneHz(static_cast<uint16_t>(divisor)), 0)
        << "divisor " << divisor;
  }
}

// The SND_TONE values written to the file, in order, after checking that
// every record is a whole 24-byte event of type EV_SND, code SND_TONE.
std::vector<int32_t> Tones(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes.size() % 24, 0u);
  std::vector<int32_t> tones;
  for (std::size_t at = 0; at + 24 <= bytes.size(); at += 24) {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
    std::memcpy(&type, bytes.data() + at + 16, 2);
    std::memcpy(&code, bytes.data() + at + 18, 2);
    std::memcpy(&value, bytes.data() + at + 20, 4);
    EXPECT_EQ(type, 0x12) << "event " << at / 24;
    EXPECT_EQ(code, 0x02) << "event " << at / 24;
    tones.push_back(value);
  }
  return tones;
}

class SpeakerEvents : public ::testing::Test {
 protected:
  SpeakerEvents() : file_(dir_.Write("speaker.events", "")) {
    std::string reason;
    backend_ = OpenSpeakerBackend(file_.string(), &reason);
    EXPECT_NE(backend_, nullptr) << reason;
  }
  // As the generator calls the port: with interrupts disabled.
  template <typename Calls>
  void OnPorts(Calls calls) {
    InterruptsDisabled interrupts_disabled(backend_->timer());
    calls(backend_->speaker());
  }

  TempDir dir_;
  std::filesystem::path file_;
  std::unique_ptr<SoundBackend> backend_;
};

TEST_F(SpeakerEvents, OneEventForEachChangeOfTheSound) {
  ASSERT_NE(backend_, nullptr);
  OnPorts([](SpeakerPort& speaker) {
    // Square-wave mode and the gate, but no count yet: still silent.
    speaker.SetSquareWaveMode();
    speaker.SetGate(true);
    speaker.SetDivisor(2711);  // 440 Hz
    speaker.SetDivisor(2711);  // the same tone: nothing new
    speaker.SetDivisor(18);    // a gap
    speaker.SetDivisor(18);
    speaker.SetDivisor(2281);  // 523 Hz
    speaker.SetDivisor(2711);  // a new pitch while sounding
    speaker.SetGate(false);
    speaker.SetGate(false);
    // A count written with the gate off is heard when the gate opens.
    speaker.SetDivisor(18356);
    speaker.SetGate(true);
    // The mode command stops the wave until the next count.
    speaker.SetSquareWaveMode();
    speaker.SetDivisor(18356);
  });
  backend_.reset();
  // The opening silence, then each change; the end silences.
  EXPECT_EQ(Tones(file_),
            (std::vector<int32_t>{0, 440, 0, 523, 440, 0, 65, 0, 65, 0}));
}

TEST_F(SpeakerEvents, PauseSilencesAndResumeSoundsTheToneAgain) {
  ASSERT_NE(backend_, nullptr);
  OnPorts([](SpeakerPort& speaker) {
    speaker.SetSquareWaveMode();
    speaker.SetGate(true);
    speaker.SetDivisor(2711);
  });
  backend_->Pause();
  // What the program sets while stopped is heard on the continue.
  OnPorts([](SpeakerPort& speaker) { speaker.SetDivisor(2281); });
  backend_->Resume();
  backend_->Pause();
  OnPorts([](SpeakerPort& speaker) { speaker.SetDivisor(18); });
  backend_->Resume();
  std::string failure;
  EXPECT_TRUE(backend_->Finish(&failure)) << failure;
  EXPECT_EQ(Tones(file_), (std::vector<int32_t>{0, 440, 0, 523, 0}));
}

TEST_F(SpeakerEvents, NothingSoundsAfterAbandon) {
  ASSERT_NE(backend_, nullptr);
  OnPorts([](SpeakerPort& speaker) {
    speaker.SetSquareWaveMode();
    speaker.SetGate(true);
    speaker.SetDivisor(2711);
  });
  backend_->Abandon();
  // The main thread plays on for a moment before the process exits.
  OnPorts([](SpeakerPort& speaker) { speaker.SetDivisor(2281); });
  backend_->Resume();
  backend_.reset();
  // A run ended by a signal leaves the capture file as it was.
  EXPECT_EQ(Tones(file_), (std::vector<int32_t>{}));
}

// A run that never started the generator (a refused tune) played nothing:
// the file is left as it was, as a render's target is.
TEST_F(SpeakerEvents, FinishAfterNothingPlayedLeavesTheFileAsItWas) {
  ASSERT_NE(backend_, nullptr);
  std::string failure;
  EXPECT_TRUE(backend_->Finish(&failure)) << failure;
  backend_.reset();
  EXPECT_EQ(Tones(file_), (std::vector<int32_t>{}));
}

TEST_F(SpeakerEvents, FinishAfterASilentRunWritesItsSilence) {
  ASSERT_NE(backend_, nullptr);
  OnPorts([](SpeakerPort& speaker) {
    speaker.SetSquareWaveMode();
    speaker.SetGate(true);
    speaker.SetDivisor(18);  // a rest
    speaker.SetGate(false);
  });
  std::string failure;
  EXPECT_TRUE(backend_->Finish(&failure)) << failure;
  backend_.reset();
  EXPECT_EQ(Tones(file_), (std::vector<int32_t>{0}));
}

TEST(SpeakerTarget, RefusedWithWhatToDo) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* names;  // a piece of the reason
  };
  const Case cases[] = {
      {"a missing folder", (dir.path() / "missing" / "speaker").string(),
       "No such file or directory"},
      {"a directory", dir.path().string(), "is a directory"},
      {"a device that is not an input device", "/dev/zero",
       "not an input device that takes tones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(OpenSpeakerBackend(c.path, &reason), nullptr);
    EXPECT_NE(reason.find(c.path), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.names), std::string::npos) << reason;
    EXPECT_NE(reason.find("pcspkr"), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
}

// The reader of a FIFO goes away mid-tune: the write fails (its SIGPIPE,
// whose default would end this process, is taken), nothing more is written
// and Finish says so.
TEST(SpeakerTarget, AReaderThatGoesIsAFailure) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "speaker";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string reason;
  std::unique_ptr<SoundBackend> backend =
      OpenSpeakerBackend(fifo.string(), &reason);
  ASSERT_NE(backend, nullptr) << reason;
  char opening[24];
  EXPECT_EQ(::read(reader, opening, sizeof opening), 24);
  ::close(reader);
  {
    InterruptsDisabled interrupts_disabled(backend->timer());
    backend->speaker().SetSquareWaveMode();
    backend->speaker().SetGate(true);
    backend->speaker().SetDivisor(2711);
    backend->speaker().SetDivisor(2281);
  }
  std::string failure;
  EXPECT_FALSE(backend->Finish(&failure));
  EXPECT_NE(failure.find(fifo.string()), std::string::npos) << failure;
  EXPECT_NE(failure.find("Broken pipe"), std::string::npos) << failure;
}

TEST(SpeakerTarget, AFifoNobodyReadsIsGivenUpOn) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "speaker";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  std::string reason;
  EXPECT_EQ(OpenSpeakerBackend(fifo.string(), &reason), nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_NE(reason.find("start its reader first"), std::string::npos) << reason;
}

}  // namespace
}  // namespace zorvelin
