// The hints for the likeliest slips: a song value that is a note name or a
// number with a letter in it (read as another number without a word), and
// a mistyped option (taken as a song's name, or refused by zorvelin-tune).
// Each hinted run's standard output and status are those of the run with
// ZORVELIN_HINTS=0; its standard error ends with the hint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

struct Runs {
  RunResult hinted;
  RunResult quiet;
};

Runs RunBoth(RunOptions options) {
  Runs runs;
  runs.hinted = RunProgram(options);
  options.environment.push_back("ZORVELIN_HINTS=0");
  runs.quiet = RunProgram(options);
  return runs;
}

// Only the hint lines `hints` (prefix included) tell the runs apart.
void ExpectOnlyHintsDiffer(const Runs& runs, const std::string& hints) {
  EXPECT_EQ(runs.hinted.out, runs.quiet.out);
  EXPECT_EQ(runs.hinted.status, runs.quiet.status);
  EXPECT_EQ(runs.quiet.err.find("hint"), std::string::npos) << runs.quiet.err;
  EXPECT_EQ(runs.hinted.err, runs.quiet.err + hints);
}

std::string Song(const std::string& note, const std::string& length) {
  return "1 note\t" + note + "\r\n  length\t" + length + "\r\n";
}

Runs PlayBoth(const TempDir& dir) {
  return RunBoth({.arguments = {"song.txt"}, .directory = dir.path()});
}

TEST(TypoHints, ValuesReadAsAnotherNumber) {
  struct Case {
    std::string note;
    std::string length;
    std::string hint;
  };
  const std::string exponent =
      ": an E or D in a value marks an exponent, and no number stands "
      "before it";
  const std::string letter =
      ": a value is a number, and this one starts with a letter";
  const std::string letter_o =
      ": the letter O is not the digit 0, and the number ends at it; ";
  const Case cases[] = {
      // The README's sample labels a line "note E4".
      {"E4", "4",
       "value 1 (line 1, \"E4\") was read as 0 \xC3\x97 10^4, a rest" +
           exponent + "; as a note name, E4 is note 29"},
      {"D4", "4",
       "value 1 (line 1, \"D4\") was read as 0 \xC3\x97 10^4, a rest" +
           exponent + "; as a note name, D4 is note 27"},
      {"C#5", "4",
       "value 1 (line 1, \"C#5\") was read as 0, a rest" + letter +
           "; as a note name, C#5 is note 38"},
      {"H4", "4",
       "value 1 (line 1, \"H4\") was read as 0, a rest" + letter +
           "; as a note name, H4 (the German B4) is note 36"},
      {"3O", "4",
       "value 1 (line 1, \"3O\") was read as 3" + letter_o +
           "\"30\" would be read as 30"},
      {"O3", "4",
       "value 1 (line 1, \"O3\") was read as 0, a rest" + letter_o +
           "\"03\" would be read as 3"},
      {"3E", "4",
       "value 1 (line 1, \"3E\") was read as 3: an E after a number marks "
       "an exponent (3 \xC3\x97 10^0), and no digits follow it"},
      {"3D", "4",
       "value 1 (line 1, \"3D\") was read as 3: a D after a number marks an "
       "exponent (3 \xC3\x97 10^0), and no digits follow it"},
      {"3-", "4",
       "value 1 (line 1, \"3-\") was read as 3: a sign after a number is not "
       "part of it; a value holds only its number"},
      {"3+", "4",
       "value 1 (line 1, \"3+\") was read as 3: a sign after a number is not "
       "part of it; a value holds only its number"},
      // As a length the note name gets no note number, and its 0 is an
      // error whose hint comes first.
      {"37", "E4",
       "value 2 (line 2, \"E4\") is not a length: lengths are whole numbers "
       "1 to 64\nzorvelin: hint: value 2 (line 2, \"E4\") was read as 0 "
       "\xC3\x97 10^4" +
           exponent},
      {"37", "1O",
       "value 2 (line 2, \"1O\") was read as 1" + letter_o +
           "\"10\" would be read as 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note + " " + c.length);
    TempDir dir;
    dir.Write("song.txt", Song(c.note, c.length));
    ExpectOnlyHintsDiffer(PlayBoth(dir), "zorvelin: hint: " + c.hint + "\n");
  }
}

// A length read as 0 is an error of its own; the misreading is told after
// it.
TEST(TypoHints, AMisreadLengthAfterItsError) {
  TempDir dir;
  dir.Write("song.txt", Song("37", "O4"));
  const Runs runs = PlayBoth(dir);
  EXPECT_EQ(runs.quiet.status, 1);
  ExpectOnlyHintsDiffer(
      runs,
      "zorvelin: hint: value 2 (line 2, \"O4\") is not a length: lengths are "
      "whole numbers 1 to 64\n"
      "zorvelin: hint: value 2 (line 2, \"O4\") was read as 0: the letter O "
      "is not the digit 0, and the number ends at it; \"04\" would be read "
      "as 4\n");
}

TEST(TypoHints, NoneForNumbersWrittenAsNumbers) {
  for (const char* value : {"1E1", "3 0", "&H1E", "25.", "2.5E1"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    dir.Write("song.txt", Song(value, "4"));
    const Runs runs = PlayBoth(dir);
    EXPECT_EQ(runs.hinted.err, runs.quiet.err);
    EXPECT_EQ(runs.hinted.status, 0);
  }
}

// The frequency of the first tone of a timeline render.
double FirstToneHz(const std::string& json) {
  const std::regex tone(
      "\"sounding\": true, \"divisor\": [0-9]+, "
      "\"frequency_hz\": ([0-9.]+)");
  std::smatch found;
  if (!std::regex_search(json, found, tone)) {
    return 0;
  }
  return std::stod(found[1]);
}

// The note number a hint gives for a name is the note of that name: played,
// it sounds at the name's pitch in equal temperament (A4 440 Hz).
TEST(TypoHints, TheNoteNumberHintedPlaysTheNoteNamed) {
  struct Name {
    const char* text;
    int semitones_from_a4;
  };
  const Name names[] = {{"E4", -5},   {"A4", 0}, {"C4", -9},  {"D#4", -6},
                        {"Bb3", -11}, {"H4", 2}, {"C2", -33}, {"B8", 50}};
  for (const Name& name : names) {
    SCOPED_TRACE(name.text);
    TempDir dir;
    dir.Write("song.txt", Song(name.text, "4"));
    const RunResult hinted =
        RunProgram({.arguments = {"song.txt"}, .directory = dir.path()});
    std::smatch found;
    const std::regex number("is note ([0-9]+)\n");
    ASSERT_TRUE(std::regex_search(hinted.err, found, number)) << hinted.err;
    dir.Write("song.txt", Song(found[1], "4"));
    const std::string json = (dir.path() / "out.json").string();
    const RunResult played =
        RunProgram({.arguments = {"song.txt"},
                    .environment = {"ZORVELIN_AUDIO=file:" + json},
                    .directory = dir.path()});
    ASSERT_EQ(played.status, 0) << played.err;
    const double expected =
        440.0 * std::pow(2.0, name.semitones_from_a4 / 12.0);
    // The speaker's divisor is a whole number, which puts the top notes up
    // to 0.7% off: within a quarter of a semitone, far from its neighbours.
    EXPECT_NEAR(FirstToneHz(ReadFile(json)), expected,
                expected * (std::pow(2.0, 1.0 / 48) - 1));
  }
}

// Keeps the message and the usage screen; the hint names the option meant.
TEST(TypoHints, MistypedOptionsOfZorvelin) {
  struct Case {
    std::vector<std::string> arguments;
    std::string hint;
  };
  const Case cases[] = {
      {{"--list-device"},
       "\"--list-device\" is not an option, so it was taken as a song's "
       "name: did you mean --list-devices?"},
      {{"--verison"},
       "\"--verison\" is not an option, so it was taken as a song's name: "
       "did you mean --version?"},
      {{"-v"},
       "\"-v\" is not an option, so it was taken as a song's name: did you "
       "mean -V?"},
      {{"--bogus"},
       "\"--bogus\" is not an option, so it was taken as a song's name: "
       "zorvelin takes -h, --help, -V, --version and --list-devices, each "
       "alone; a song file named so is reached as ./--bogus"},
      {{"-h", "-V"},
       "an option stands alone, so \"-h -V\" was taken as a song's name: run "
       "zorvelin -h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    TempDir dir;
    const Runs runs =
        RunBoth({.arguments = c.arguments, .directory = dir.path()});
    EXPECT_EQ(runs.quiet.status, 1);
    EXPECT_NE(runs.quiet.out.find("Syntax: zorvelin filename"),
              std::string::npos);
    ExpectOnlyHintsDiffer(runs, "zorvelin: hint: " + c.hint + "\n");
  }
  // A song file of that name is played, without a hint.
  TempDir dir;
  dir.Write("-v", Song("37", "64"));
  const RunResult run =
      RunProgram({.arguments = {"./-v"}, .directory = dir.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(TypoHints, OptionsOfZorvelinTune) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
    std::string hint;
  };
  const std::string takes = "-h, --help, -V and --version";
  const Case cases[] = {
      {{"-h", "-V"},
       "-h stands alone: it takes " + takes + " only as its one argument",
       ""},
      // The README: an argument that starts with "-" is refused.
      {{"C", "--help"},
       "--help stands alone: it takes " + takes + " only as its one argument",
       ""},
      {{"--verison"},
       "unknown option --verison (it takes " + takes + ")",
       "did you mean --version?"},
      {{"-v"},
       "unknown option -v (it takes " + takes + ")",
       "did you mean -V?"},
      {{"C", "--bogus"}, "unknown option --bogus (it takes " + takes + ")", ""},
  };
  const std::string tune = BuiltProgram("zorvelin-tune").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Runs runs = RunBoth({.arguments = c.arguments, .program = tune});
    EXPECT_EQ(runs.quiet.status, 1);
    EXPECT_EQ(runs.quiet.out, "");
    EXPECT_EQ(runs.quiet.err, "zorvelin-tune: " + c.line + "\n");
    ExpectOnlyHintsDiffer(
        runs, c.hint.empty() ? "" : "zorvelin-tune: hint: " + c.hint + "\n");
  }
}

// zorvelin-tune's lines name zorvelin-tune, those of the shared sound
// outputs too.
TEST(TypoHints, ZorvelinTuneNamesItself) {
  const std::string tune = BuiltProgram("zorvelin-tune").string();
  TempDir dir;
  const char* settings[] = {
      "ZORVELIN_AUDIO=bogus",
      "ZORVELIN_VOLUME=200",
      "ZORVELIN_AUDIO=device:NoSuchDevice",
  };
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    const RunResult run = RunProgram({.arguments = {"C"},
                                      .environment = {setting},
                                      .directory = dir.path(),
                                      .program = tune});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("zorvelin-tune: ")) << run.err;
    EXPECT_EQ(run.err.find("zorvelin: "), std::string::npos) << run.err;
  }
  const RunResult render =
      RunProgram({.arguments = {"C"},
                  .environment = {"ZORVELIN_AUDIO=file:" +
                                  (dir.path() / "x.mp3").string()},
                  .program = tune});
  EXPECT_EQ(render.status, 1);
  EXPECT_TRUE(render.err.starts_with("zorvelin-tune: cannot render to "))
      << render.err;
}

TEST(TypoHints, TheTunePlayersNoteAndQuoteHints) {
  struct Case {
    const char* commands;
    std::string hint;
  };
  const Case cases[] = {
      // In range (octave 3), but no note of its own.
      {"O3C-",
       "command 3 \"C-\": C flat is not a note here (C-, F-, E+ and B+ are "
       "refused): write B, an octave down (< B >)"},
      {"B+",
       "command 1 \"B+\": B sharp is not a note here (C-, F-, E+ and B+ are "
       "refused): write C, an octave up (> C <)"},
      {"E#",
       "command 1 \"E#\": E sharp is not a note here (C-, F-, E+ and "
       "B+ are refused): write F"},
      {"C99",
       "command 1 \"C99\": a note takes a length 1 to 64 after its #, "
       "+ or -"},
      {"C\"D",
       "command 2 \"\\\"\": it is not a music command (zorvelin-tune --help "
       "lists them)"},
  };
  const std::string tune = BuiltProgram("zorvelin-tune").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    const Runs runs = RunBoth({.arguments = {c.commands}, .program = tune});
    EXPECT_EQ(runs.quiet.status, 1);
    ExpectOnlyHintsDiffer(runs, "zorvelin-tune: hint: " + c.hint + "\n");
  }
  // The hinted spelling plays.
  for (const char* commands : {"O3<B>", "B>C<", "F"}) {
    EXPECT_EQ(RunProgram({.arguments = {commands}, .program = tune}).status, 0);
  }
}

}  // namespace
}  // namespace zorvelin::testing
