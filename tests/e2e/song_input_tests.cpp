// Song input from the command line: the program run in a temporary folder
// with its output redirected, opening host files by their DOS names, the
// devices, and the reports of the names and files that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

// The one-line report of an error that the driver hands on, on redirected
// output.
std::regex Report(const std::string& message, const std::string& before = "") {
  return std::regex("^" + before + "\r\n" + message +
                    " in line No line number in module ZORVELIN at address "
                    "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
}

// A short song: a rest of a sixty-fourth, so the run ends at once.
constexpr char kShortSong[] = "rest\t99\r\nlength\t64\r\n";

RunResult RunIn(const TempDir& dir, std::vector<std::string> arguments) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = dir.path();
  return RunProgram(options);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool PlayedToTheEnd(const RunResult& run) {
  return StartsWith(run.out, "parsing.") &&
         run.out.find("Done playing.") != std::string::npos &&
         run.out.find("Error") == std::string::npos;
}

TEST(SongInput, LowerCaseNameOpensTheHostFileInAnyCase) {
  for (const std::string host : {"song.txt", "SONG.TXT", "Song.Txt"}) {
    SCOPED_TRACE(host);
    TempDir dir;
    dir.Write(host, kShortSong);
    RunResult run = RunIn(dir, {"song.txt"});
    EXPECT_TRUE(PlayedToTheEnd(run)) << run.out;
  }
}

TEST(SongInput, LongNameOpensByItsShortForm) {
  TempDir dir;
  dir.Write("verylongname", kShortSong);
  RunResult run = RunIn(dir, {"VERYLONGNAME"});
  EXPECT_TRUE(PlayedToTheEnd(run)) << run.out;
}

TEST(SongInput, MissingFileGivesItsMessageAndTheUsageScreen) {
  TempDir dir;
  RunResult run = RunIn(dir, {"missing.txt"});
  EXPECT_EQ(run.out, "Error: File not found.\r\n" + UsageBytes());
}

TEST(SongInput, NamesThatCannotBeOpenedAreReported) {
  struct Case {
    const char* label;
    std::string argument;
    std::string message;
  };
  const Case cases[] = {
      {"missing folder", "nodir/song.txt", "Path not found"},
      {"missing folder, backslash", "nodir\\song.txt", "Path not found"},
      {"a folder", "sub", "Path/File access error"},
      {"wildcard in a folder", "su*\\song.txt", "Path not found"},
      {"TAB before the name", "\tsong.txt", "Bad file name"},
      {"wildcard", "song*.txt", "Bad file name"},
      {"second dot", "verylongname.txt", "Bad file name"},
      {"colon inside", "com3:", "Bad file name"},
      {"above the root",
       "../../../../../../../../../../../../../../../../"
       "../../../../song.txt",
       "Bad file name"},
      {"output device", "scrn:", "Bad file mode"},
      {"pipe", "pipe:", "Device unavailable"},
      {"unknown drive", "d:song.txt", "Device unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.Write("song.txt", kShortSong);
    RunResult run = RunIn(dir, {c.argument});
    // The open failed, so "parsing." never appears.
    EXPECT_TRUE(std::regex_match(run.out, Report(c.message))) << run.out;
  }
}

TEST(SongInput, UnreadableFileIsAnAccessError) {
  TempDir dir;
  std::filesystem::path song = dir.Write("song.txt", kShortSong);
  ::chmod(song.c_str(), 0);
  // Root reads a file whatever its mode, so the run is made as "nobody",
  // who may enter the folder but not read the file.
  ::chmod(dir.path().c_str(), 0755);
  RunOptions options;
  options.arguments = {"song.txt"};
  options.directory = dir.path();
  options.unprivileged = true;
  RunResult run = RunProgram(options);
  EXPECT_TRUE(std::regex_match(run.out, Report("Path/File access error")))
      << run.out;
}

TEST(SongInput, KeyboardOpensAndItsEndTestIsReported) {
  TempDir dir;
  RunResult run = RunIn(dir, {"kybd:"});
  EXPECT_TRUE(
      std::regex_match(run.out, Report("Illegal function call", "parsing\\.")))
      << run.out;
}

TEST(SongInput, NulAndAnEmptyFileGiveTheEmptyList) {
  struct Case {
    const char* label;
    std::string argument;
  };
  const Case cases[] = {{"NUL", "nul"}, {"empty file", "empty.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("empty.txt", "");
    RunResult run = RunIn(dir, {c.argument});
    // The list "," is walked in one step: one dot after "parsing.".
    EXPECT_TRUE(StartsWith(run.out, "parsing.."));
    EXPECT_NE(run.out.substr(0, 10), "parsing...");
    EXPECT_NE(run.out.find("Done playing."), std::string::npos) << run.out;
  }
}

TEST(SongInput, ValueListBeyondTheStringSpaceIsReported) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 2000; ++i) {
    bytes += "x\t" + std::string(40, '7') + "\r\n";
  }
  dir.Write("big.txt", bytes);
  RunResult run = RunIn(dir, {"big.txt"});
  EXPECT_TRUE(
      std::regex_match(run.out, Report("Out of string space", "parsing\\.")))
      << run.out;
}

}  // namespace
}  // namespace zorvelin::testing
