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

// Each test feeds a text value through the parser and checks the choice, the refusal text or the
// level that comes out. The opening tests pass the parsed choice on to OpenChosenBackend with a
// Diagnostics stream, then compare what was written there with the backend returned. Most of them
// use kLinkedBackends; the named-device test puts FakeDevices in its place, whose static members
// supply the device list and record what was asked for. A null backend means a refusal, while
// silent_instead marks a fallback to silence.
TEST(ParseAudioChoice, ReadsEveryValue) {
  struct Case {
    const char* value;  // null: unset
    // The index into the AudioChoice variant, so reordering its alternatives breaks this table.
    // Unset, auto and device:NAME share index 0 and differ only in the name.
    std::size_t alternative;
    // A refused prefix keeps the whole value: "file:" gives "file:", not an empty path. "speaker:"
    // is accepted with an empty path, and "file:a:b.wav" splits at its first colon only.
    std::string detail;  // the path or the unknown value
  } cases[] = {
      {nullptr, 0, ""},
      {"auto", 0, ""},
      {"none", 1, ""},
      {"file:out.wav", 2, "out.wav"},
      {"file:", 3, "file:"},
      {"file:a:b.wav", 2, "a:b.wav"},
      {"loud", 3, "loud"},
      {"", 3, ""},
      {"device:Null Output B", 0, "Null Output B"},
      {"device:", 3, "device:"},
      {"speaker", 4, ""},
      {"speaker:/dev/input/event3", 4, "/dev/input/event3"},
      {"speaker:", 4, ""},
      {"speakers", 3, "speakers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Null and "" go in as they are, since unset is the default choice but empty is an unknown
    // value.
    const AudioChoice choice = ParseAudioChoice(c.value);
    EXPECT_EQ(choice.index(), c.alternative);
    // get_if gives null for an alternative not held, so a detail is compared only where it exists;
    // the index check above catches a wrong alternative that would skip it.
    if (const auto* file = std::get_if<FileOutput>(&choice)) {
      EXPECT_EQ(file->path, c.detail);
      EXPECT_TRUE(RendersToFile(choice));
    } else {
      EXPECT_FALSE(RendersToFile(choice));
    }
    if (const auto* unknown = std::get_if<UnknownOutput>(&choice)) {
      EXPECT_EQ(unknown->value, c.detail);
    }
    if (const auto* speaker = std::get_if<SpeakerOutput>(&choice)) {
      EXPECT_EQ(speaker->path, c.detail);
    }
    if (const auto* device = std::get_if<DeviceOutput>(&choice)) {
      EXPECT_EQ(device->name, c.detail);
    }
  }
}

TEST(OpenChosenBackend, RefusesAnUnknownValueWithOneLine) {
  testing::Diagnostics diagnostics;
  OpenedBackend opened = OpenChosenBackend(ParseAudioChoice("loud"),
                                           diagnostics.stream, kLinkedBackends);
  const std::string said = diagnostics.Close();
  EXPECT_EQ(opened.backend, nullptr);
  EXPECT_EQ(said,
            "zorvelin: ZORVELIN_AUDIO is \"loud\", which is not one of auto, "
            "none, device:NAME, file:PATH or speaker\n");
}

TEST(AudioRefusal, NamesTheValueMeant) {
  struct Case {
    const char* value;
    // Empty where no suggestion is made: "NONE" differs from none by case alone, but "nones" is a
    // different word.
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
      {"loud", ""},
      {"", ""},
      {"nones", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const AudioChoice choice = ParseAudioChoice(c.value);
    const auto* unknown = std::get_if<UnknownOutput>(&choice);
    // Near misses are refused, not corrected. The assertion also ends the test before the null
    // pointer could be dereferenced below.
    ASSERT_NE(unknown, nullptr);
    // AudioRefusal gives the bare sentence; the "zorvelin: " prefix and the newline appear only in
    // what OpenChosenBackend writes.
    EXPECT_EQ(AudioRefusal(*unknown),
              std::string("ZORVELIN_AUDIO is \"") + c.value +
                  "\", which is not one of auto, none, device:NAME, "
                  "file:PATH or speaker" +
                  c.ending);
  }
}

// The user asked for the speaker: no silent play in its place.
TEST(OpenChosenBackend, RefusesASpeakerWithOneLine) {
  testing::Diagnostics diagnostics;
  OpenedBackend opened =
      OpenChosenBackend(ParseAudioChoice("speaker:/nonexistent/speaker"),
                        diagnostics.stream, kLinkedBackends);
  const std::string said = diagnostics.Close();
  EXPECT_EQ(opened.backend, nullptr);
  EXPECT_FALSE(opened.silent_instead);
  // Only the beginning is compared, up to the "; " that leads into further advice.
  EXPECT_TRUE(
      said.starts_with("zorvelin: cannot play on the PC speaker: "
                       "/nonexistent/speaker: No such file or "
                       "directory; "))
      << said;
  // The first newline is also the last character, so the message is a single finished line.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// A render that cannot be had never becomes a silent real-time play.
TEST(OpenChosenBackend, RefusesARenderTargetWithOneLine) {
  // Two separate causes of failure: an extension that is not accepted, and a directory that does
  // not exist.
  const std::string unknown_extension = testing::TempPath("song.mp3");
  const std::string missing_directory =
      testing::TempPath("no-such-directory/song.wav");
  const std::string unknown = "file:" + unknown_extension;
  const std::string missing = "file:" + missing_directory;
  for (const std::string& value : {unknown, missing}) {
    SCOPED_TRACE(value);
    testing::Diagnostics diagnostics;
    OpenedBackend opened = OpenChosenBackend(
        ParseAudioChoice(value.c_str()), diagnostics.stream, kLinkedBackends);
    EXPECT_EQ(opened.backend, nullptr);
    const std::string said = diagnostics.Close();
    // substr(5) drops "file:", leaving the bare path. rfind from position 0 can match only at the
    // start, so 0 means the text begins this way.
    EXPECT_EQ(said.rfind("zorvelin: cannot render to " + value.substr(5), 0),
              0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

TEST(OpenChosenBackend, OpensWhatWasChosenWithoutAWord) {
  const std::string path = testing::TempPath("chosen.wav");
  // One stream serves both openings, so the empty text at the end covers the two of them and
  // Finish.
  testing::Diagnostics diagnostics;
  OpenedBackend silent = OpenChosenBackend(ParseAudioChoice("none"),
                                           diagnostics.stream, kLinkedBackends);
  ASSERT_NE(silent.backend, nullptr);
  EXPECT_FALSE(silent.silent_instead);
  OpenedBackend render =
      OpenChosenBackend(ParseAudioChoice(("file:" + path).c_str()),
                        diagnostics.stream, kLinkedBackends);
  ASSERT_NE(render.backend, nullptr);
  EXPECT_FALSE(render.silent_instead);
  std::string failure;
  // Finish has to succeed before the file is read back below.
  EXPECT_TRUE(render.backend->Finish(&failure)) << failure;
  EXPECT_EQ(testing::ReadBytes(path).size() > 44, true)
      << "the render was put in place";
  std::remove(path.c_str());
  EXPECT_EQ(diagnostics.Close(), "");
}

// A device layer that lists two devices and notes what it was asked to
// open.
struct FakeDevices {
  // Static, as the makers are static functions with no object to hold state. The values outlast a
  // test, so a test must set the list and clear the record first.
  static inline std::vector<std::string> listed;
  static inline std::vector<std::string> opened;
  // Starts outside the range of levels, so a level never passed on cannot look like a real one.
  static inline double level = -1;

  static bool List(std::vector<std::string>* names, std::string*) {
    *names = listed;
    return true;
  }
  // Records the request, then fails with a reason, which sends a listed device down the fallback
  // path.
  static std::unique_ptr<SoundBackend> Open(std::FILE*, std::string* reason,
                                            const std::string& name,
                                            double at_level) {
    opened.push_back(name);
    level = at_level;
    *reason = "not a real device";
    return nullptr;
  }
  static std::unique_ptr<SoundBackend> Render(const std::string&, std::FILE*,
                                              std::string*, double) {
    return nullptr;
  }
  static constexpr BackendMakers kMakers{Open, List, Render};
};

TEST(OpenChosenBackend, OpensANamedDeviceOnlyWhenItIsListed) {
  FakeDevices::listed = {"Sink A", "Sink B"};
  FakeDevices::opened.clear();
  {
    testing::Diagnostics diagnostics;
    OpenedBackend opened =
        OpenChosenBackend(ParseAudioChoice("device:sink a"), diagnostics.stream,
                          FakeDevices::kMakers, "", 0.5);
    // Names match by exact case: "sink a" is not "Sink A", and the refusal lists the names that
    // would do.
    EXPECT_EQ(opened.backend, nullptr);
    EXPECT_FALSE(opened.silent_instead);
    EXPECT_EQ(diagnostics.Close(),
              "zorvelin: no playback device is named \"sink a\"; the devices "
              "are \"Sink A\", \"Sink B\"\n");
    // The refusal comes from the list alone, with no attempt to open anything.
    EXPECT_TRUE(FakeDevices::opened.empty());
  }
  {
    testing::Diagnostics diagnostics;
    OpenedBackend opened =
        OpenChosenBackend(ParseAudioChoice("device:Sink B"), diagnostics.stream,
                          FakeDevices::kMakers, "", 0.5);
    // A listed device that does not open plays silently, as the default.
    EXPECT_TRUE(opened.silent_instead);
    // Exactly one request, with the name unchanged; the refused name above added none.
    EXPECT_EQ(FakeDevices::opened, std::vector<std::string>{"Sink B"});
    EXPECT_EQ(FakeDevices::level, 0.5);
    // The text in parentheses is the reason that FakeDevices::Open filled in.
    EXPECT_EQ(diagnostics.Close(),
              "zorvelin: no audio device (not a real device); playing "
              "silently\n");
  }
}

TEST(LevelFromVolume, TakesWholePercentsToAHundred) {
  struct Case {
    const char* value;  // null: unset
    // nullopt means refused. Signs, spaces, fractions and a percent sign are all refused, while
    // leading zeros are read as decimal: "007" is 7 percent, 0.07.
    std::optional<double> level;
  } cases[] = {
      {nullptr, 1.0},       {"100", 1.0},          {"50", 0.5},
      {"0", 0.0},           {"007", 0.07},         {"101", std::nullopt},
      {"", std::nullopt},   {"-1", std::nullopt},  {"50%", std::nullopt},
      {" 5", std::nullopt}, {"5.5", std::nullopt}, {"1000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Compared without tolerance, so the result must be the very double that the literal gives, as
    // dividing 7 by 100 does for 0.07.
    EXPECT_EQ(LevelFromVolume(c.value), c.level);
  }
}

}  // namespace
}  // namespace zorvelin
