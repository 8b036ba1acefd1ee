// ZORVELIN_AUDIO read into its choice, and what each choice opens: the
// silent clock in place of what cannot be had, said in one line, and no
// backend at all for a render target that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio_test_support.h"
#include "platform/audio/audio_choice.h"

namespace zorvelin {
namespace {

// Each row is one value and the choice it must parse into. Only the first colon splits:
// "file:a:b.wav" gives the output "file:" and the argument "a:b.wav". A bare "file:" or "device:"
// is refused, while a bare "speaker:" is taken with an empty argument.
TEST(ParseAudioChoice, ReadsEveryValue) {
  struct Case {
    const char* value;   // null: unset
    const char* output;  // the row's name; null: refused
    std::string detail;  // the path or name, or the whole refused value
    bool renders;
  } cases[] = {
      {nullptr, "auto", "", false},
      // An empty value is unset, as shells take it.
      {"", "auto", "", false},
      {"auto", "auto", "", false},
      {"none", "none", "", false},
      {"file:out.wav", "file:", "out.wav", true},
      {"file:", nullptr, "file:", false},
      {"file:a:b.wav", "file:", "a:b.wav", true},
      {"loud", nullptr, "loud", false},
      {"device:Null Output B", "device:", "Null Output B", false},
      {"device:", nullptr, "device:", false},
      {"speaker", "speaker", "", false},
      {"speaker:/dev/input/event3", "speaker:", "/dev/input/event3", false},
      {"speaker:", "speaker:", "", false},
      {"speakers", nullptr, "speakers", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    const AudioChoice choice = ParseAudioChoice(c.value);
    if (c.output == nullptr) {
      EXPECT_EQ(choice.output, nullptr);
    } else {
      // Ends the test here on a null output, since the next check reads through the pointer.
      ASSERT_NE(choice.output, nullptr);
      EXPECT_EQ(choice.output->name, c.output);
    }
    // Checked for refused rows too: the argument then holds the whole value, so "file:" comes back
    // as "file:" and not as an empty path.
    EXPECT_EQ(choice.argument, c.detail);
    EXPECT_EQ(RendersToFile(choice), c.renders);
  }
}

TEST(OpenChosenBackend, RefusesAnUnknownValueWithOneLine) {
  testing::Diagnostics diagnostics;
  OpenedBackend opened =
      OpenChosenBackend(ParseAudioChoice("loud"), diagnostics.stream,
                        kLinkedBackends, "", testing::IdealSpeaker());
  // Close ends the memory stream, and only then are its text and size sure to be current, so
  // whatever may write to it has to run before this.
  const std::string said = diagnostics.Close();
  EXPECT_EQ(opened.backend, nullptr);
  // Compares the whole output, program prefix and newline included, so an extra line or a hint
  // after the list of values would fail.
  EXPECT_EQ(said,
            "zorvelin: ZORVELIN_AUDIO is \"loud\", which is not one of auto, "
            "none, device:NAME, file:PATH or speaker\n");
}

// The endings fall into groups: another case or stray spaces around a known value, another word
// for one, a prefix without its argument, and no hint at all. Correcting the prefix leaves the
// argument's own case alone: "File:Mixed Case.WAV" suggests "file:Mixed Case.WAV".
TEST(AudioRefusal, NamesTheValueMeant) {
  struct Case {
    const char* value;
    const char* ending;  // after the values taken
  } cases[] = {
      {"FILE:x.wav", "; did you mean file:x.wav?"},
      {"File:Mixed Case.WAV", "; did you mean file:Mixed Case.WAV?"},
      {"NONE", "; did you mean none?"},
      {" none", "; did you mean none?"},
      {"none ", "; did you mean none?"},
      {"AUTO", "; did you mean auto?"},
      {"sdl", "; did you mean auto?"},
      {"silent", "; did you mean none?"},
      {"Device:Sink A", "; did you mean device:Sink A?"},
      {"out.flac", "; did you mean file:out.flac?"},
      {"SPEAKER", "; did you mean speaker?"},
      {"Speaker:/dev/input/event3",
       "; did you mean speaker:/dev/input/event3?"},
      {"file:", "; file: needs a path, such as file:tune.wav"},
      {"device:",
       "; device: needs a name, as zorvelin --list-devices prints "
       "them"},
      {"speakers", "; did you mean speaker?"},
      {"pulse", "; did you mean auto or device:NAME?"},
      {"loud", ""},
      {"nones", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const AudioChoice choice = ParseAudioChoice(c.value);
    // Only refused values belong in this table, because the refusal is worded from a choice that
    // has no output.
    ASSERT_EQ(choice.output, nullptr);
    // The text has neither the "zorvelin: " prefix nor the newline; both are there once
    // OpenChosenBackend has written it to the diagnostics.
    EXPECT_EQ(AudioRefusal(choice),
              std::string("ZORVELIN_AUDIO is \"") + c.value +
                  "\", which is not one of auto, none, device:NAME, "
                  "file:PATH or speaker" +
                  c.ending);
  }
}

// The user asked for the speaker: no silent play in its place.
TEST(OpenChosenBackend, RefusesASpeakerWithOneLine) {
  testing::Diagnostics diagnostics;
  OpenedBackend opened = OpenChosenBackend(
      ParseAudioChoice("speaker:/nonexistent/speaker"), diagnostics.stream,
      kLinkedBackends, "", testing::IdealSpeaker());
  const std::string said = diagnostics.Close();
  EXPECT_EQ(opened.backend, nullptr);
  // A null backend alone does not tell the two outcomes apart for the reader of the result; this
  // flag must also stay false, as nothing was put in the speaker's place.
  EXPECT_FALSE(opened.silent_instead);
  // Only the start is fixed: the path, the system's reason and the semicolon. What follows is free
  // to change.
  EXPECT_TRUE(
      said.starts_with("zorvelin: cannot play on the PC speaker: "
                       "/nonexistent/speaker: No such file or "
                       "directory; "))
      << said;
  // The first newline is also the last character, so the message is exactly one line. Empty output
  // would satisfy this as well, as npos equals a size of 0 less 1, but the prefix check above
  // fails on it.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// A render that cannot be had never becomes a silent real-time play.
TEST(OpenChosenBackend, RefusesARenderTargetWithOneLine) {
  // Two ways for a target to fail: an extension that is not known, in a directory that may well
  // exist, and a known extension below a directory that does not.
  const std::string unknown_extension = testing::TempPath("song.mp3");
  const std::string missing_directory =
      testing::TempPath("no-such-directory/song.wav");
  const std::string unknown = "file:" + unknown_extension;
  const std::string missing = "file:" + missing_directory;
  for (const std::string& value : {unknown, missing}) {
    SCOPED_TRACE(value);
    // A new stream for each value, because Close can be called only once on each.
    testing::Diagnostics diagnostics;
    OpenedBackend opened =
        OpenChosenBackend(ParseAudioChoice(value.c_str()), diagnostics.stream,
                          kLinkedBackends, "", testing::IdealSpeaker());
    EXPECT_EQ(opened.backend, nullptr);
    const std::string said = diagnostics.Close();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The substr(5) drops "file:", as the message names the path alone.
    EXPECT_EQ(said.rfind("zorvelin: cannot render to " + value.substr(5), 0),
              0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

TEST(OpenChosenBackend, OpensWhatWasChosenWithoutAWord) {
  const std::string path = testing::TempPath("chosen.wav");
  // Both openings share this stream, so the one check for empty output at the end covers them
  // both.
  testing::Diagnostics diagnostics;
  OpenedBackend silent =
      OpenChosenBackend(ParseAudioChoice("none"), diagnostics.stream,
                        kLinkedBackends, "", testing::IdealSpeaker());
  ASSERT_NE(silent.backend, nullptr);
  EXPECT_FALSE(silent.silent_instead);
  OpenedBackend render = OpenChosenBackend(
      ParseAudioChoice(("file:" + path).c_str()), diagnostics.stream,
      kLinkedBackends, "", testing::IdealSpeaker());
  ASSERT_NE(render.backend, nullptr);
  EXPECT_FALSE(render.silent_instead);
  std::string failure;
  // The file is read only after Finish has succeeded. The checks from here on are EXPECTs, so a
  // failure still goes on to remove the file.
  EXPECT_TRUE(render.backend->Finish(&failure)) << failure;
  EXPECT_EQ(testing::ReadBytes(path).size() > 44, true)
      << "the render was put in place";
  std::remove(path.c_str());
  EXPECT_EQ(diagnostics.Close(), "");
}

// A device layer that lists two devices and notes what it was asked to
// open.
struct FakeDevices {
  // The makers are plain static functions with no object to keep state in, so the records are
  // static too. They outlive a test, and one that uses them must first set or clear what it relies
  // on.
  static inline std::vector<std::string> listed;
  static inline std::vector<std::string> opened;
  // Starts at -1, which no volume gives, so a level that was never passed on cannot look like a
  // real one.
  static inline double level = -1;

  static bool List(std::vector<std::string>* names, std::string*) {
    *names = listed;
    return true;
  }
  static std::unique_ptr<SoundBackend> Open(std::FILE*, std::string* reason,
                                            const std::string& name,
                                            const SpeakerSettings& speaker) {
    // Notes the request before failing, so a test can tell a device that was tried from one that
    // was turned down by name.
    opened.push_back(name);
    level = speaker.level;
    *reason = "not a real device";
    // Every open fails with a reason, which is what brings on the silent clock in a test of a
    // listed device.
    return nullptr;
  }
  static std::unique_ptr<SoundBackend> Render(const std::string&, std::FILE*,
                                              std::string*,
                                              const SpeakerSettings&) {
    return nullptr;
  }
  // The makers go in by position: open, list, render.
  static constexpr BackendMakers kMakers{Open, List, Render};
};

TEST(OpenChosenBackend, OpensANamedDeviceOnlyWhenItIsListed) {
  FakeDevices::listed = {"Sink A", "Sink B"};
  FakeDevices::opened.clear();
  {
    testing::Diagnostics diagnostics;
    // The name differs from "Sink A" only in case, and that is enough to refuse it: names must
    // match exactly.
    OpenedBackend opened = OpenChosenBackend(
        ParseAudioChoice("device:sink a"), diagnostics.stream,
        FakeDevices::kMakers, "", SpeakerSettings{0.5, IdealSpeakerModel()});
    EXPECT_EQ(opened.backend, nullptr);
    EXPECT_FALSE(opened.silent_instead);
    EXPECT_EQ(diagnostics.Close(),
              "zorvelin: no playback device is named \"sink a\"; the devices "
              "are \"Sink A\", \"Sink B\"\n");
    // The refusal comes from the list alone; no device was tried.
    EXPECT_TRUE(FakeDevices::opened.empty());
  }
  {
    testing::Diagnostics diagnostics;
    OpenedBackend opened = OpenChosenBackend(
        ParseAudioChoice("device:Sink B"), diagnostics.stream,
        FakeDevices::kMakers, "", SpeakerSettings{0.5, IdealSpeakerModel()});
    // A listed device that does not open plays silently, as the default.
    EXPECT_TRUE(opened.silent_instead);
    // One attempt, under the listed name, with no second try at another device.
    EXPECT_EQ(FakeDevices::opened, std::vector<std::string>{"Sink B"});
    EXPECT_EQ(FakeDevices::level, 0.5);
    EXPECT_EQ(diagnostics.Close(),
              "zorvelin: no audio device (not a real device); playing "
              "silently\n");
  }
}

// Digits alone are taken, with leading zeros allowed, so "007" is 7 percent and gives 0.07. A
// sign, a space, a point or a percent sign refuses the value, and so does anything above 100.
TEST(LevelFromVolume, TakesWholePercentsToAHundred) {
  struct Case {
    const char* value;  // null: unset; empty is unset too
    std::optional<double> level;
  } cases[] = {
      {nullptr, 1.0},
      {"100", 1.0},
      {"50", 0.5},
      {"0", 0.0},
      {"007", 0.07},
      {"101", std::nullopt},
      {"", 1.0},
      {"-1", std::nullopt},
      {"50%", std::nullopt},
      {" 5", std::nullopt},
      {"5.5", std::nullopt},
      {"1000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Compares optionals, so a refused value is not the same as "0", which is a valid level of
    // 0.0. The equality is exact: the level has to be the very double the literal in the row
    // gives.
    EXPECT_EQ(LevelFromVolume(c.value), c.level);
  }
}

}  // namespace
}  // namespace zorvelin
