// The built program fed bad song files and a closed standard output: every
// run ends by itself, with the report the program gives or having played,
// in bounded time, and without its resident size growing with the file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fault_support.h"
#include "run_program.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The song files are 100 MB. The sanitizers make reading a byte some thirty
// times slower, so their build reads 5 MB files of the same making, which
// end in the same way.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uintmax_t kBigFileBytes = 5'000'000;
#else
constexpr std::uintmax_t kBigFileBytes = 100'000'000;
#endif

// Writes kBigFileBytes made by `fill` in 1 MB pieces, so that no test holds
// 100 MB in memory. `fill` gets each piece and the file offset it starts at.
using Filler = std::function<void(std::string&, std::uintmax_t)>;
void WriteBig(const std::filesystem::path& path, const Filler& fill) {
  std::ofstream out(path, std::ios::binary);
  std::string piece(1 << 20, '\0');
  for (std::uintmax_t at = 0; at < kBigFileBytes; at += piece.size()) {
    fill(piece, at);
    out.write(piece.data(),
              static_cast<std::streamsize>(
                  std::min<std::uintmax_t>(piece.size(), kBigFileBytes - at)));
  }
}

// Random bytes from a fixed seed: the same garbage on every run.
Filler Garbage(uint64_t seed, bool keep_ctrl_z) {
  auto random = std::make_shared<std::mt19937_64>(seed);
  return [random, seed, keep_ctrl_z](std::string& piece, std::uintmax_t at) {
    if (at == 0) {
      random->seed(seed);
    }
    for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
      uint64_t bits = (*random)();
      for (int k = 0; k < 8; ++k, bits >>= 8) {
        const char c = static_cast<char>(bits & 0xFF);
        piece[i + k] = !keep_ctrl_z && c == 0x1A ? 0x1B : c;
      }
    }
  };
}

Filler Only(char byte) {
  return [byte](std::string& piece, std::uintmax_t) {
    piece.assign(piece.size(), byte);
  };
}

// 10,000 lines of "x" ending in CR LF.
Filler LinesWithoutTab() {
  return [](std::string& piece, std::uintmax_t at) {
    const std::uintmax_t line = kBigFileBytes / 10000;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const std::uintmax_t column = (at + i) % line;
      piece[i] = column == line - 2 ? '\r' : column == line - 1 ? '\n' : 'x';
    }
  };
}

// How a run may end: with "Done playing." or with one of the reports a
// song file can lead to.
bool EndsAsTheProgramEnds(const MeasuredRun& run) {
  if (run.status == 0) {
    return run.out.ends_with("Done playing.\r\n");
  }
  for (const char* message : {"Illegal function call", "Overflow",
                              "Type mismatch", "Out of string space"}) {
    if (run.out.find(ReportLine(message)) != std::string::npos) {
      return run.status == 1;
    }
  }
  return false;
}

// A run whose song file ends the program in its own way. `message` is the
// report expected, empty for a song that plays.
struct BadSong {
  const char* name;
  Filler make;
  std::string message;  // "" plays; "?" any ending the program has
};

void PrintTo(const BadSong& song, std::ostream* out) { *out << song.name; }

// The resident size of a small song's run, to compare the others with.
long SmallSongPeakKb() {
  TempDir dir;
  dir.Write("small.txt", NoteSong(4, 64));
  const MeasuredRun small = RunMeasured({"small.txt"}, dir.path());
  EXPECT_EQ(small.status, 0) << small.out << small.err;
  return small.peak_resident_kb;
}

const BadSong kBadSongs[] = {
    {"binary garbage: the data ends at its first Ctrl-Z", Garbage(1, true),
     "?"},
    // Without a Ctrl-Z every line is read; lines of random bytes put about
    // a hundred bytes each into the value list.
    {"binary garbage without Ctrl-Z", Garbage(2, false), "Out of string space"},
    // Lines without a TAB give empty values: the whole file is read, the
    // value list of 10,000 commas fits, the music string does not.
    {"10,000 lines without a TAB", LinesWithoutTab(), "Out of string space"},
    // A line's two copies no longer fit long before its 32,766 bytes.
    {"one line", Only('x'), "Out of string space"},
    {"only TABs", Only('\t'), "Out of string space"},
    // NUL bytes are dropped: the file is one empty line, one empty value and
    // no pair, so nothing sounds and the tune ends at once.
    {"only NUL bytes", Only('\0'), ""},
};

class FaultSongFiles : public ::testing::TestWithParam<BadSong> {};

TEST_P(FaultSongFiles, EndInBoundedTimeAndMemory) {
  const BadSong& song = GetParam();
  TempDir dir;
  const std::filesystem::path path = dir.path() / "song.bin";
  WriteBig(path, song.make);
  const MeasuredRun run = RunMeasured({"song.bin"}, dir.path());
  std::filesystem::remove(path);
  const std::string tail = run.out.substr(
      run.out.size() - std::min<std::size_t>(200, run.out.size()));
  if (song.message == "?") {
    EXPECT_TRUE(EndsAsTheProgramEnds(run)) << run.status << tail;
  } else if (song.message.empty()) {
    EXPECT_EQ(run.status, 0) << tail;
    EXPECT_TRUE(run.out.ends_with("Done playing.\r\n")) << tail;
  } else {
    EXPECT_EQ(run.status, 1) << tail;
    EXPECT_NE(run.out.find(ReportLine(song.message)), std::string::npos)
        << tail;
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos);
  }
  // Hints may say what is wrong with the song; nothing else may appear.
  EXPECT_EQ(WithoutHints(run.err), "");
  // A bound far above the second or so these take, to tell a run that
  // ends from one that reads without end or grows quadratically.
  EXPECT_LT(run.elapsed, seconds(60));
  // Text lives in the 64 KB data segment: the file's size must not show in
  // the resident size.
  const long small_kb = SmallSongPeakKb();
  EXPECT_LT(run.peak_resident_kb, small_kb + 16 * 1024)
      << "small song: " << small_kb << " KB";
}

INSTANTIATE_TEST_SUITE_P(
    BadSongs, FaultSongFiles, ::testing::ValuesIn(kBadSongs),
    [](const ::testing::TestParamInfo<BadSong>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0' && *c != ':'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(FaultStandardOutput, ClosedPipeStillPlaysTheTune) {
  TempDir dir;
  // Enough pairs that the dots fill more than a pipe's worth of writes.
  dir.Write("song.txt", NoteSong(6, 16));
  const std::string wav_path = (dir.path() / "out.wav").string();
  RunResult rendered =
      RunProgram({.arguments = {"song.txt"},
                  .environment = {"ZORVELIN_AUDIO=file:" + wav_path},
                  .directory = dir.path(),
                  .close_stdout = true});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  EXPECT_EQ(FindRegions(ReadWav(wav_path)).size(), 6u);

  // In real time the tune still takes its time: six sixteenths are 0.75 s.
  RunResult live = RunProgram({.arguments = {"song.txt"},
                               .directory = dir.path(),
                               .close_stdout = true});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_GE(live.elapsed, milliseconds(700));
}

TEST(FaultStandardOutput, ClosedPipeStillEndsWithTheErrorStatus) {
  TempDir dir;
  dir.Write("bad.txt", "n\t37\r\nl\t0\r\n");
  RunResult result = RunProgram({.arguments = {"bad.txt"},
                                 .directory = dir.path(),
                                 .close_stdout = true});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutHints(result.err), "");
}

}  // namespace
}  // namespace zorvelin::testing
