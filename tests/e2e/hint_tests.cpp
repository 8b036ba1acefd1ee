// The hints on standard error: for each thing a user gets wrong (a long
// name, a path too long, LF line ends, a bad value, a line without a TAB)
// the run ends its standard error with the hint, while standard output and
// the exit status are byte for byte those of the same run with
// ZORVELIN_HINTS=0; a clean run has none; on a real terminal the hint comes
// below what the program left on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "tmux_session.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A single pair, a rest (99) of the shortest length (64), with CR LF ends and a TAB in each line.
// Its content earns no hint, so a hint in a case that uses it comes from the name that was typed.
constexpr char kShortSong[] = "rest\t99\r\nlength\t64\r\n";

// Builds songs of a known size: 40 times a two-line pair is 80 lines and 80 values. With times at
// 0 or below the result is empty.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// Results of the same command line with hints left on and with ZORVELIN_HINTS=0. The quiet run is
// the reference that the hinted one is measured against.
struct Runs {
  RunResult hinted;
  RunResult quiet;
};

// Runs the program twice, one run after the other, in the same folder, so both see the same files.
// The argument goes in as one element of the list, so a name with blanks needs no quoting here.
Runs RunBoth(const fs::path& directory, const std::string& argument) {
  Runs runs;
  runs.hinted = RunProgram({.arguments = {argument}, .directory = directory});
  runs.quiet = RunProgram({.arguments = {argument},
                           .environment = {"ZORVELIN_HINTS=0"},
                           .directory = directory});
  return runs;
}

// The hinted run differs from the quiet one only in the hint lines that end
// its standard error.
void ExpectOnlyHintsDiffer(const Runs& runs,
                           const std::vector<std::string>& hints) {
  // These comparisons hold for the whole output and the status, so a check made on only one of the
  // two runs, such as a status of 1, covers the other as well.
  EXPECT_EQ(runs.hinted.out, runs.quiet.out);
  EXPECT_EQ(runs.hinted.status, runs.quiet.status);
  // Proves that the variable really turns hints off. Without this, a case with an empty list of
  // hints would pass even if both runs printed the same hint.
  EXPECT_EQ(runs.quiet.err.find("zorvelin: hint: "), std::string::npos)
      << runs.quiet.err;
  // The expected ending: each hint on its own line behind the program's prefix, in the order of
  // the list.
  std::string tail;
  for (const std::string& hint : hints) {
    tail += "zorvelin: hint: " + hint + "\n";
  }
  // Whole equality, not a search: an extra hint, a missing one, a changed order or any text after
  // the last hint fails the case.
  EXPECT_EQ(runs.hinted.err, runs.quiet.err + tail);
}

// One run with a single argument. A make that is nullptr is allowed only where the test never
// calls it, as in the music string cases further down.
struct Case {
  const char* label;
  // Makes the files in the run's folder.
  std::function<void(const TempDir&)> make;
  // Passed as it stands: a file name as typed, or a music string for zorvelin-tune.
  std::string argument;
  // Hint texts in the order they are printed, without the prefix and the line end, which the
  // checks add.
  std::vector<std::string> hints;
};

// Makes the case's files in a fresh folder and runs it there with and
// without hints: only the hints differ.
Runs ExpectOnlyItsHints(const Case& c) {
  // A new folder for each case matters, since a file left from another case could take the DOS
  // name that this one expects, as mysongfi.txt does for mysongfile.txt.
  TempDir dir;
  c.make(dir);
  Runs runs = RunBoth(dir.path(), c.argument);
  ExpectOnlyHintsDiffer(runs, c.hints);
  return runs;
}

// The suggested names show the rule: the part before the last dot is cut to eight characters and
// the part after it to three, with earlier dots dropped. So mysongfile.txt gives MYSONGFI.TXT and
// my.song.text gives MYSONG.TEX. A cut can leave a blank at the end, as in "MY SONG .TXT", which
// is why that command needs its quotes.
TEST(Hints, NamesThatAHostFileHasButTheRulesRefuse) {
  const Case cases[] = {
      {"long name with a dot",
       [](const TempDir& d) { d.Write("mysongfile.txt", kShortSong); },
       "mysongfile.txt",
       {"\"mysongfile.txt\" has the DOS name MYSONGFI.TXT: run zorvelin "
        "MYSONGFI.TXT"}},
      {"long names along a path",
       [](const TempDir& d) {
         // The folder has no dot, so its ninth to eleventh letters become the extension: LongFold
         // and erN give LONGFOLD.ERN. The file has a dot, so its ninth character, the 2, is simply
         // dropped.
         d.Write("LongFolderName/odetojoy2.txt", kShortSong);
       },
       "LongFolderName/odetojoy2.txt",
       {"\"LongFolderName/odetojoy2.txt\" has the DOS name "
        "LONGFOLD.ERN/ODETOJOY.TXT: run zorvelin LONGFOLD.ERN/ODETOJOY.TXT"}},
      {"two dots",
       [](const TempDir& d) { d.Write("my.song.text", kShortSong); },
       "my.song.text",
       {"\"my.song.text\" has the DOS name MYSONG.TEX: run zorvelin "
        "MYSONG.TEX"}},
      {"a blank in the name, quoted for the shell",
       [](const TempDir& d) { d.Write("my song file.txt", kShortSong); },
       "my song file.txt",
       {"\"my song file.txt\" has the DOS name MY SONG .TXT: run zorvelin "
        "'MY SONG .TXT'"}},
      {"a character no file name may hold",
       [](const TempDir& d) { d.Write("a+b.txt", kShortSong); },
       "a+b.txt",
       {"no DOS name opens \"a+b.txt\": give it a name of up to eight letters "
        "or digits, a dot and three more, such as SONG.TXT"}},
      // MYSONGFI.TXT opens mysongfi.txt, which matches it ignoring case.
      {"the 8.3 form taken by another file",
       [](const TempDir& d) {
         d.Write("mysongfile.txt", kShortSong);
         d.Write("mysongfi.txt", kShortSong);
       },
       "mysongfile.txt",
       {"no DOS name opens \"mysongfile.txt\": give it a name of up to eight "
        "letters or digits, a dot and three more, such as SONG.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The hint does not rescue the run: a refused name still ends with status 1. Checking the
    // quiet run is enough, because the helper has already compared the two statuses.
    EXPECT_EQ(ExpectOnlyItsHints(c).quiet.status, 1);
  }
}

// Cases about what the arguments lead to: folders on the way, bytes outside ASCII, several names
// at once, and a folder in place of a song.
TEST(Hints, WhatTheNamesTypedReach) {
  // Like Case, but with a list of arguments, needed for the expanded globs, and with exactly one
  // hint.
  struct NamesCase {
    const char* label;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> arguments;
    std::string hint;
  };
  const NamesCase cases[] = {
      {"a hidden folder",
       [](const TempDir& d) { d.Write(".cfg/song.txt", kShortSong); },
       {".cfg/song.txt"},
       "no DOS name reaches the folder \".cfg\" of \".cfg/song.txt\": a DOS "
       "name is up to eight letters or digits, a dot and three more; copy "
       "the song to a folder that has one, or rename the folder"},
      {"a folder of two dots",
       [](const TempDir& d) { d.Write("my.old.songs/song.txt", kShortSong); },
       {"my.old.songs/song.txt"},
       "\"my.old.songs/song.txt\" has the DOS name MYOLD.SON/SONG.TXT: run "
       "zorvelin MYOLD.SON/SONG.TXT"},
      {"a name in UTF-8",
       [](const TempDir& d) {
         // The first eight bytes, chanson_, are plain ASCII, so the accented letters fall away and
         // a DOS name exists. The hint shows valid UTF-8 as it is, while the lone byte E9 of the
         // next case is shown as the four characters \xE9.
         d.Write("chanson_\xC3\xA9t\xC3\xA9.txt", kShortSong);
       },
       {"chanson_\xC3\xA9t\xC3\xA9.txt"},
       "\"chanson_\xC3\xA9t\xC3\xA9.txt\" has the DOS name CHANSON_.TXT: run "
       "zorvelin CHANSON_.TXT"},
      {"a name not in UTF-8",
       [](const TempDir& d) { d.Write("a+caf\xE9.txt", kShortSong); },
       {"a+caf\xE9.txt"},
       "no DOS name opens \"a+caf\\xE9.txt\": give it a name of up to eight "
       "letters or digits, a dot and three more, such as SONG.TXT"},
      {"a glob the shell expanded",
       [](const TempDir& d) {
         // The arguments below are the three names already expanded, as a shell would pass them.
         // Three are few enough for the hint to list each one in its loop.
         d.Write("songs/frere.txt", kShortSong);
         d.Write("songs/scale.txt", kShortSong);
         d.Write("songs/yankee.txt", kShortSong);
       },
       {"songs/frere.txt", "songs/scale.txt", "songs/yankee.txt"},
       "zorvelin plays one song a run, and it was given 3 names (a * in a "
       "name is the shell's, which gives each file): to play them all, run "
       "it once for each: for f in songs/frere.txt songs/scale.txt "
       "songs/yankee.txt; do zorvelin \"$f\"; done"},
      // Too many to list: the glob that gives them back.
      {"a glob of many names",
       [](const TempDir& d) {
         // Counts from 10 to 39, which makes the 30 names that the hint states. The folder has a
         // blank, so the hint must quote 'my songs' but leave the * outside the quotes, where the
         // shell still expands it.
         for (int i = 10; i < 40; ++i) {
           d.Write("my songs/song" + std::to_string(i) + ".txt", kShortSong);
         }
       },
       [] {
         // Must name the same files as the loop above; a change to one range needs the same change
         // in the other and in the count of 30 in the hint.
         std::vector<std::string> names;
         for (int i = 10; i < 40; ++i) {
           names.push_back("my songs/song" + std::to_string(i) + ".txt");
         }
         return names;
       }(),
       "zorvelin plays one song a run, and it was given 30 names (a * in a "
       "name is the shell's, which gives each file): to play them all, run "
       "it once for each: for f in 'my songs'/*.txt; do zorvelin \"$f\"; "
       "done"},
      {"a folder as the song",
       [](const TempDir& d) {
         // b.txt is written first and "a long name.txt" sorts before a.txt by bytes, yet a.txt is
         // expected. So the example is neither the first file made nor the first by name, but one
         // that can be typed as it stands.
         d.Write("songs/b.txt", kShortSong);
         d.Write("songs/a.txt", kShortSong);
         d.Write("songs/a long name.txt", kShortSong);
       },
       {"songs"},
       "\"songs\" is a folder: zorvelin plays a song file, such as zorvelin "
       "songs/a.txt"},
      // A log file or notes are not offered as the song.
      {"a folder with a log",
       [](const TempDir& d) {
         // Both other files sort before tune.txt, so the choice has to rest on content. build.log
         // has no TAB, and readme has one but ends its line in LF and holds text where a value
         // belongs.
         d.Write("songs/build.log", "started\nfinished\n");
         d.Write("songs/readme", "Songs\tfor the party\n");
         d.Write("songs/tune.txt", kShortSong);
       },
       {"songs"},
       "\"songs\" is a folder: zorvelin plays a song file, such as zorvelin "
       "songs/tune.txt"},
      {"a folder without a song",
       [](const TempDir& d) { d.Write("logs/build.log", "started\r\n"); },
       {"logs"},
       "\"logs\" is a folder: zorvelin plays a song file, and none of its "
       "files reads like one (lines of a label, a TAB and a value, ended by "
       "CR LF)"},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.make(dir);
    Runs runs;
    // Does by hand what RunBoth does, because that helper takes a single argument and some cases
    // here pass many.
    runs.hinted =
        RunProgram({.arguments = c.arguments, .directory = dir.path()});
    runs.quiet = RunProgram({.arguments = c.arguments,
                             .environment = {"ZORVELIN_HINTS=0"},
                             .directory = dir.path()});
    ExpectOnlyHintsDiffer(runs, {c.hint});
    // With the equal statuses checked just above, this makes each of these cases fail with 1 in
    // both runs.
    EXPECT_EQ(runs.quiet.status, 1);
  }
}

// Follows the advice given for the same file in the first test, so a hint that names a path the
// program cannot open would be caught. Hints are on in this run, and the empty standard error
// shows that the DOS name itself draws none.
TEST(Hints, NameThatWorksOnceTypedAsTheHintSays) {
  TempDir dir;
  dir.Write("LongFolderName/odetojoy2.txt", kShortSong);
  RunResult run = RunProgram(
      {.arguments = {"LONGFOLD.ERN/ODETOJOY.TXT"}, .directory = dir.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "parsing...Done playing.\r\n");
  EXPECT_EQ(run.err, "");
}

TEST(Hints, FullPathOverItsLengthFromADeepFolder) {
  TempDir dir;
  // Folders of 50 bytes until the DOS path of ONE.TXT in them passes 129.
  fs::path deep = dir.path();
  // Measured with the DOS form of the name, since the limit of 129 applies to the DOS path and not
  // to the host path. The loop stops at the first depth that gives 130 or more, and no folder
  // exists until it has ended.
  while (DosPath(deep / "ONE.TXT").size() <= 129) {
    // 49 letters and one digit make the 50 bytes. Each level adds 51 bytes with its separator, so
    // the digit moves on by one from level to level.
    deep /= std::string(49, 'd') + std::to_string(deep.string().size() % 10);
  }
  fs::create_directories(deep);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the program looks for the file.
  std::ofstream(deep / "one.txt", std::ios::binary) << kShortSong;
  const std::size_t length = DosPath(deep / "ONE.TXT").size();

  // Kept for the comparison at the end of the test; the status is checked first.
  Runs runs = RunBoth(deep, "one.txt");
  EXPECT_EQ(runs.quiet.status, 1);
  // No such file: the working folder alone is too deep for the name.
  const std::size_t missing = DosPath(deep / "TWO.TXT").size();
  // ONE.TXT and TWO.TXT are equally long, so both hints state the same number. Only the advice
  // differs: with no such file to point to, it speaks of the working folder alone.
  ExpectOnlyHintsDiffer(
      RunBoth(deep, "two.txt"),
      {"the working folder is too deep for DOS: the full DOS path of "
       "\"two.txt\" has " +
       std::to_string(missing) +
       " bytes, more than the 129 a DOS path may have; run zorvelin from a "
       "shorter working folder"});
  // Here the file exists, so the hint also offers a shorter path to it.
  ExpectOnlyHintsDiffer(
      runs, {"the full DOS path of \"one.txt\" has " + std::to_string(length) +
             " bytes, more than the 129 a DOS path may have: run zorvelin "
             "from a shorter working folder or give a shorter path"});
}

TEST(Hints, WhatTheSongFileHolds) {
  // The pattern replaces any run of CRs at a line's end with exactly one, so lines that already
  // end in CR LF stay as they are. The blank at the end lets each case append the file name,
  // quoted where it needs it.
  const std::string sed = "convert it with sed -i 's/\\r*$/\\r/' ";
  const Case cases[] = {
      {"LF line ends",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\nl\t4\n"); },
       "song.txt",
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; " +
        sed + "song.txt"}},
      // Typed by its DOS name, the file is named as it stands on disk.
      {"LF line ends, typed by the DOS name",
       [](const TempDir& d) {
         d.Write("Songs/mysongfile.txt", "n\t37\nl\t4\n");
       },
       "SONGS/MYSONGFI.TXT",
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; " +
        sed + "Songs/mysongfile.txt"}},
      {"LF line ends and a title without a TAB",
       [](const TempDir& d) { d.Write("song.txt", "My song\nn\t37\nl\t4\n"); },
       "song.txt",
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; " +
            sed + "song.txt",
        "once converted, line 1 (\"My song\") has no TAB: it would give an "
        "empty value and shift the pairs after it; give it a TAB or remove "
        "it"}},
      {"a value in quotes, read as a rest",
       [](const TempDir& d) { d.Write("song.txt", "n\t\"25\"\r\nl\t4\r\n"); },
       "song.txt",
       {"value 1 (line 1, \"\\\"25\\\"\") is not wholly a number: it was "
        "read as 0, a rest; a value holds only the number"}},
      {"a value with letters after its number",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\r\nl\t4th\r\n"); },
       "song.txt",
       {"value 2 (line 2, \"4th\") is not wholly a number: it was read as "
        "4; a value holds only the number"}},
      {"an empty song",
       [](const TempDir& d) { d.Write("song.txt", ""); },
       "song.txt",
       {"the song file is empty, so nothing was played: each line holds a "
        "label, a TAB and a value, a note and a length in turn"}},
      {"a song of one value",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\r\n"); },
       "song.txt",
       {"the song file holds no pair of a note and a length (it has 1 "
        "value), so nothing was played: each line holds a label, a TAB and "
        "a value, a note and a length in turn"}},
      {"a song too long for the string space",
       [](const TempDir& d) {
         // 3000 pairs are 6000 lines. That is above the 2,400 the hint speaks of, yet the file is
         // still read to its end, so the hint names the last line.
         d.Write("song.txt", Repeat("n\t37\r\nl\t64\r\n", 3000));
       },
       "song.txt",
       {"the song is too long: the string space filled up with 3000 pairs "
        "read (line 6000). It holds about 2,400 pairs of a two-digit note "
        "and a one-digit length; split the song into files of fewer pairs "
        "and play them one after another"}},
      {"LF line ends, a name with a blank",
       [](const TempDir& d) { d.Write("my song.txt", "n\t37\nl\t4\n"); },
       "my song.txt",
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; " +
        sed + "'my song.txt'"}},
      {"a note above 84",
       [](const TempDir& d) {
         // The values are 25, 4, 85 and 4. Odd places are notes and even ones lengths, so 85 in
         // place 3 is judged as a note, one above the highest.
         d.Write("song.txt", "C4\t25\r\nq\t4\r\nbad\t85\r\nq\t4\r\n");
       },
       "song.txt",
       {"value 3 (line 3, \"85\") is not a note: notes are whole numbers 0 "
        "to 84, or 99 for a rest"}},
      {"a length of 0",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\r\nl\t0\r\n"); },
       "song.txt",
       {"value 2 (line 2, \"0\") is not a length: lengths are whole numbers "
        "1 to 64"}},
      {"a value of text, read as 0",
       [](const TempDir& d) {
         // Text that is no number reads as 0, and place 6 is a length, which starts at 1. In a
         // note's place the same 0 would be a rest.
         d.Write("song.txt",
                 "n\t37\r\nl\t4\r\nn\t37\r\nl\t4\r\nn\t37\r\nl\tx y\r\n");
       },
       "song.txt",
       {"value 6 (line 6, \"x y\") is not a length: lengths are whole "
        "numbers 1 to 64"}},
      // The commas of a line's last field make several values of it.
      {"values held by commas",
       [](const TempDir& d) {
         d.Write("song.txt", "a\t37,4\r\nb\t25,4,30,65\r\n");
       },
       "song.txt",
       {"value 6 (line 2, \"65\") is not a length: lengths are whole numbers "
        "1 to 64"}},
      {"a number too large",
       [](const TempDir& d) { d.Write("song.txt", "n\t1e40\r\nl\t4\r\n"); },
       "song.txt",
       {"value 1 (line 1, \"1e40\") is too large a number"}},
      {"a suffix that does not fit",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\r\nl\t40000%\r\n"); },
       "song.txt",
       {"value 2 (line 2, \"40000%\") does not fit its % or & suffix"}},
      // The forty notes before it fill the queue, so the bad one is played
      // while the first ones sound.
      {"a bad note after forty",
       [](const TempDir& d) {
         d.Write("song.txt",
                 Repeat("n\t37\r\nl\t64\r\n", 40) + "n\t85\r\nl\t4\r\n");
       },
       "song.txt",
       {"value 81 (line 81, \"85\") is not a note: notes are whole numbers 0 "
        "to 84, or 99 for a rest"}},
      {"a title line shifts the pairs",
       [](const TempDir& d) {
         // The title gives an empty value 1, so the values run: empty, 37, 4, 85, 4. The note 37
         // passes as a length, and 85 is the first to fail, in place 4. The hints name the failing
         // value first and then the line that caused it.
         d.Write("song.txt", "My song\r\nn\t37\r\nl\t4\r\nn\t85\r\nl\t4\r\n");
       },
       "song.txt",
       {"value 4 (line 4, \"85\") is not a length: lengths are whole numbers "
        "1 to 64",
        "line 1 has no TAB: it gave an empty value and shifted the pairs "
        "after it (notes read as lengths); give it a TAB or remove it"}},
      {"a line without a TAB that ends without an error",
       [](const TempDir& d) {
         // The blank line gives an empty value 3 in a note's place, where it reads as a rest and
         // pairs with the last 64. Nothing is refused, so the hint has to come without any error.
         d.Write("song.txt", "n\t37\r\nl\t64\r\n\r\nn\t64\r\n");
       },
       "song.txt",
       {"line 3 has no TAB: it gave an empty value and shifted the pairs "
        "after it (notes read as lengths); give it a TAB or remove it"}},
      {"no TAB at all",
       [](const TempDir& d) { d.Write("song.txt", "37\r\n4\r\n"); },
       "song.txt",
       {"value 2 (line 2, \"\") is not a length: lengths are whole numbers 1 "
        "to 64",
        "no line has a TAB: a value is what stands after a line's last TAB, "
        "so every value was empty"}},
      // Of three hints the two that tell most.
      {"at most two lines",
       [](const TempDir& d) {
         d.Write("song.txt", "title\r\nn\t37\nl\t0\r\n");
       },
       "song.txt",
       {"the song file has line ends without CR: its lines must end in CR "
        "LF; " +
            sed + "song.txt",
        "value 2 (line 2, \"0\") is not a length: lengths are whole numbers "
        "1 to 64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No fixed status is expected, since some of these songs end in an error and others play
    // through; the helper only requires the two runs to agree.
    ExpectOnlyItsHints(c);
  }
}

// Guards against hints that would mislead. The last line "end" gives an empty value with no pairs
// behind it to shift, and a refused name with no matching host file leaves nothing to suggest.
TEST(Hints, NoneOnACleanRunNorForWhatNoValueCaused) {
  const Case cases[] = {
      {"an example song",
       [](const TempDir& d) {
         fs::copy_file(
             fs::path(ZORVELIN_SOURCE_DIR) / "examples" / "odetojoy.txt",
             d.path() / "odetojoy.txt");
       },
       "odetojoy.txt",
       {}},
      {"a last line without a TAB",
       [](const TempDir& d) { d.Write("song.txt", "n\t37\r\nl\t64\r\nend"); },
       "song.txt",
       {}},
      {"a missing file", [](const TempDir&) {}, "missing.txt", {}},
      {"a name refused that no host file has",
       [](const TempDir& d) { d.Write("song.txt", kShortSong); },
       "verylongname.txt",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.make(dir);
    // Rendered to a file, so that the songs take no time to play.
    RunResult run =
        RunProgram({.arguments = {c.argument},
                    .environment = {"ZORVELIN_AUDIO=file:" +
                                    (dir.path() / "out.wav").string()},
                    .directory = dir.path()});
    // The whole of standard error must be empty, not just free of hints. The case of the missing
    // file therefore also requires that its failure is not reported there.
    EXPECT_EQ(run.err, "");
  }
}

// The collector keeps its record outside the string space: a song that
// fills it stops at the same step, with or without hints.
TEST(Hints, TheStringSpaceFillsAtTheSamePoint) {
  // Songs that run out of string space at different stages. The point where it happens is not
  // written down here; it is taken from the hint and checked against the song's size.
  struct Fill {
    const char* label;
    std::string song;
    // Two lines make a pair, so this also gives the number of pairs the hint must state: 12000
    // lines are 6000 pairs.
    int lines;  // of the song
    // Chooses between the two forms of the hint: all pairs read, or stopped at some line on the
    // way.
    bool read_whole;
  } fills[] = {
      {"while reading", Repeat("x\t" + std::string(40, '7') + "\r\n", 2000),
       2000, false},
      {"two-digit values", Repeat("n\t37\r\nl\t64\r\n", 6000), 12000, false},
      // Read whole, the song fills it as its walk starts.
      {"once read", Repeat("n\t37\r\nl\t64\r\n", 3000), 6000, true},
  };
  for (const Fill& fill : fills) {
    SCOPED_TRACE(fill.label);
    TempDir dir;
    dir.Write("song.txt", fill.song);
    const Runs runs = RunBoth(dir.path(), "song.txt");
    // The error itself belongs to standard output, on a line of its own.
    EXPECT_NE(runs.quiet.out.find("\r\nOut of string space in line"),
              std::string::npos);
    // The error text goes on to name a line, so equal output means that both runs stopped at the
    // same place.
    EXPECT_EQ(runs.hinted.out, runs.quiet.out);
    EXPECT_EQ(runs.hinted.status, runs.quiet.status);
    // Has to stop the test on failure: the substr below throws if the hinted text is shorter than
    // the quiet one, and would cut out the wrong piece if it began differently.
    ASSERT_TRUE(runs.hinted.err.starts_with(runs.quiet.err));
    const std::string hint = runs.hinted.err.substr(runs.quiet.err.size());
    const std::string start =
        "zorvelin: hint: the song is too long: the string space filled up ";
    ASSERT_TRUE(hint.starts_with(start)) << hint;
    int line = 0;
    int pairs = 0;
    if (fill.read_whole) {
      const std::string read = "with " + std::to_string(fill.lines / 2) +
                               " pairs read (line " +
                               std::to_string(fill.lines) + ")";
      EXPECT_EQ(hint.substr(start.size(), read.size()), read) << hint;
    } else {
      // "at line L of N, after P of its about N/2 pairs."
      int total = 0;
      int total_pairs = 0;
      // A result of 4 means that all four numbers were found with the expected words between them.
      // The word after the last number does not affect the count.
      ASSERT_EQ(std::sscanf(hint.c_str() + start.size(),
                            "at line %d of %d, after %d of its about %d pairs",
                            &line, &total, &pairs, &total_pairs),
                4)
          << hint;
      EXPECT_EQ(total, fill.lines);
      EXPECT_EQ(total_pairs, fill.lines / 2);
      // The line must lie strictly inside the song, since this form is for a song that was not
      // read to its end.
      EXPECT_GT(line, 0);
      EXPECT_LT(line, fill.lines);
      EXPECT_EQ(pairs, line / 2) << hint;
    }
    // Includes the line end, so nothing may follow this one hint.
    EXPECT_TRUE(hint.ends_with(
        ". It holds about 2,400 pairs of a two-digit note and a one-digit "
        "length; split the song into files of fewer pairs and play them one "
        "after another\n"))
        << hint;
  }
}

// zorvelin-tune's hint follows its error line, which stays as it was.
TEST(Hints, TheTunePlayerNamesTheCommandAndWhy) {
  // The number in each hint is the place of the command's first character in the string, blanks
  // included: L is the fifth character of "CDE L264", and the dot is the third of "l2.5". No case
  // needs a file, hence the nullptr.
  const Case cases[] = {
      {"a length too long",
       nullptr,
       "CDE L264",
       {"command 5 \"L264\": L takes a length 1 to 64 (4 a quarter)"}},
      {"a tempo too fast",
       nullptr,
       "T300 C",
       {"command 1 \"T300\": T takes a tempo 32 to 255"}},
      {"an octave too high",
       nullptr,
       "O9C",
       {"command 1 \"O9\": O takes an octave 0 to 6"}},
      {"a note too high",
       nullptr,
       "N85",
       {"command 1 \"N85\": N takes a note 0 to 84 (0 a rest)"}},
      {"not a command",
       nullptr,
       "CQ",
       {"command 2 \"Q\": it is not a music command (zorvelin-tune --help "
        "lists them)"}},
      {"a variable",
       nullptr,
       "XABC",
       {"command 1 \"X\": it plays or takes a variable, and none can be "
        "named here"}},
      {"a dot after a default length",
       nullptr,
       "l2.5",
       {"command 3 \".5\": a dot lengthens a note or a rest (C8., P4.), not "
        "what stands before it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Runs runs;
    const std::string tune = BuiltProgram("zorvelin-tune").string();
    // No folder is set, as a music string refers to no file.
    runs.hinted = RunProgram({.arguments = {c.argument}, .program = tune});
    runs.quiet = RunProgram({.arguments = {c.argument},
                             .environment = {"ZORVELIN_HINTS=0"},
                             .program = tune});
    EXPECT_EQ(runs.quiet.status, 1);
    EXPECT_EQ(runs.hinted.out, runs.quiet.out);
    EXPECT_EQ(runs.hinted.status, runs.quiet.status);
    // Looks for the bare word, so a hint under either program's prefix would be noticed.
    EXPECT_EQ(runs.quiet.err.find("hint"), std::string::npos);
    // Spelled out here because ExpectOnlyHintsDiffer adds the prefix of zorvelin, not that of
    // zorvelin-tune. Only the first hint is compared, so each case lists exactly one.
    EXPECT_EQ(runs.hinted.err,
              runs.quiet.err + "zorvelin-tune: hint: " + c.hints[0] + "\n");
  }
}

TEST(Hints, OnTheTerminalBelowWhatTheProgramLeft) {
  TempDir dir;
  // LF line ends, to get a hint that is known word for word.
  dir.Write("song.txt", "n\t37\nl\t64\n");
  // The hint is about 130 characters long. At 80 columns it would wrap onto a second row, and no
  // single row could equal it.
  TmuxSession tmux(200, 25);
  tmux.Type("cd " + dir.path().string());
  // The sleep keeps the shell from printing its prompt, which would move the cursor checked below.
  // It has to outlast the wait of 20 seconds.
  tmux.Type("ZORVELIN_AUDIO=none " + BuiltProgram("zorvelin").string() +
            " song.txt; sleep 30");
  const std::string hint =
      "zorvelin: hint: the song file has line ends without CR: its lines must "
      "end in CR LF; convert it with sed -i 's/\\r*$/\\r/' song.txt";
  // The size is tested before the row is read, as the screen may still be short while the program
  // starts.
  PaneState state = tmux.WaitFor(
      [&](const PaneState& s) {
        return s.rows.size() > 1 && s.rows[1] == hint;
      },
      seconds(20));
  // Stops the test if the wait ended without enough rows, since the lines below index the first
  // two.
  ASSERT_GT(state.rows.size(), 1u);
  EXPECT_EQ(state.rows[0], "Done playing.");
  EXPECT_EQ(state.rows[1], hint);
  // Rows in the list count from 0 but the cursor counts from 1: the hint is rows[1], the second
  // row, so the cursor waits at the start of the third.
  EXPECT_EQ(state.cursor_row, 3);
  EXPECT_EQ(state.cursor_column, 1);
}

}  // namespace
}  // namespace zorvelin::testing
