// Host files and folders with long names, opened from the command line by
// their 8.3 forms: the base before the last dot cut to eight, the extension
// after it cut to three; among host names of the same form the first in
// byte order.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

// Songs told apart by the dots of their walk: one step per pair and one to
// finish.
constexpr char kOnePair[] = "rest\t99\r\nlength\t64\r\n";
constexpr char kTwoPairs[] =
    "rest\t99\r\nlength\t64\r\nrest\t99\r\nlength\t64\r\n";
constexpr char kPlayedOnePair[] = "parsing...Done playing.\r\n";
constexpr char kPlayedTwoPairs[] = "parsing....Done playing.\r\n";

// Runs the program on `argument` in `dir`: it plays to its end, `played`.
void ExpectPlays(const TempDir& dir, const std::string& argument,
                 const std::string& played) {
  RunResult run =
      RunProgram({.arguments = {argument}, .directory = dir.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, played);
}

TEST(LongNames, OpenByTheir83Forms) {
  struct Case {
    std::string host;      // the song's path under the run's folder
    std::string argument;  // as typed
  };
  const Case cases[] = {
      {"mysongfile.txt", "MYSONGFI.TXT"},
      {"mysongfile.txt", "mysongfi.txt"},
      {"odetojoy2.txt", "ODETOJOY.TXT"},
      {"my.song.text", "MYSONG.TEX"},
      {"LongFolderName/song.txt", "LONGFOLD.ERN/SONG.TXT"},
      // A name without a dot is cut as the typed one is.
      {"LongFolderName/song.txt", "LongFolderName\\song.txt"},
      {"LongFolderName/odetojoy2.txt", "longfold.ern/odetojoy.txt"},
      {"my.songs.folder/linux_notitle.txt", "MYSONGS.FOL/LINUX_NO.TXT"},
      {"verylongname", "verylongname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " as " + c.argument);
    TempDir dir;
    dir.Write(c.host, kOnePair);
    ExpectPlays(dir, c.argument, kPlayedOnePair);
  }
}

TEST(LongNames, TheFirstInByteOrderOfTheSameFormOpens) {
  struct Case {
    const char* label;
    std::string first;   // in byte order: the one that opens
    std::string second;  // made first, so often listed first
    std::string argument;
  };
  const Case cases[] = {
      {"files", "mysongfile.txt", "mysongfinal.txt", "MYSONGFI.TXT"},
      {"upper case first", "MySongFinal.txt", "mysongfile.txt", "MYSONGFI.TXT"},
      {"folders", "LongFolderNameA/song.txt", "LongFolderNameB/song.txt",
       "LONGFOLD.ERN/SONG.TXT"},
      {"folders with a dot", "my.long.folder/song.txt",
       "my.long.foldex/song.txt", "MYLONG.FOL/SONG.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write(c.second, kOnePair);
    dir.Write(c.first, kTwoPairs);
    ExpectPlays(dir, c.argument, kPlayedTwoPairs);
  }
}

TEST(LongNames, AnExactOrCaseFreeMatchGoesBeforeAnyForm) {
  TempDir dir;
  dir.Write("mysongfile.txt", kOnePair);
  dir.Write("MySongFi.Txt", kTwoPairs);
  ExpectPlays(dir, "MYSONGFI.TXT", kPlayedTwoPairs);
}

}  // namespace
}  // namespace zorvelin::testing
