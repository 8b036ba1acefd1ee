// ZORVELIN_AUDIO read into its choice, and what each choice opens: the
// silent clock in place of what cannot be had, said in one line, and no
// backend at all for a render target that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>

#include "audio_test_support.h"
#include "platform/audio/audio_choice.h"

namespace zorvelin {
namespace {

TEST(ParseAudioChoice, ReadsEveryValue) {
  struct Case {
    const char* value;  // null: unset
    std::size_t alternative;
    std::string detail;  // the path or the unknown value
  } cases[] = {
      {nullptr, 0, ""},    {"auto", 0, ""},
      {"none", 1, ""},     {"file:out.wav", 2, "out.wav"},
      {"file:", 2, ""},    {"file:a:b.wav", 2, "a:b.wav"},
      {"loud", 3, "loud"}, {"", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    const AudioChoice choice = ParseAudioChoice(c.value);
    EXPECT_EQ(choice.index(), c.alternative);
    if (const auto* file = std::get_if<FileOutput>(&choice)) {
      EXPECT_EQ(file->path, c.detail);
      EXPECT_TRUE(RendersToFile(choice));
    } else {
      EXPECT_FALSE(RendersToFile(choice));
    }
    if (const auto* unknown = std::get_if<UnknownOutput>(&choice)) {
      EXPECT_EQ(unknown->value, c.detail);
    }
  }
}

TEST(OpenChosenBackend, FallsBackToSilenceWithOneLine) {
  testing::Diagnostics diagnostics;
  OpenedBackend opened = OpenChosenBackend(ParseAudioChoice("loud"),
                                           diagnostics.stream, kLinkedBackends);
  const std::string said = diagnostics.Close();
  ASSERT_NE(opened.backend, nullptr);
  EXPECT_TRUE(opened.silent_instead);
  EXPECT_EQ(said,
            "zorvelin: ZORVELIN_AUDIO is not auto, none or file:PATH (it is "
            "\"loud\"); playing silently\n");
}

// A render that cannot be had never becomes a silent real-time play.
TEST(OpenChosenBackend, RefusesARenderTargetWithOneLine) {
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
    EXPECT_EQ(said.rfind("zorvelin: cannot render to " + value.substr(5), 0),
              0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

TEST(OpenChosenBackend, OpensWhatWasChosenWithoutAWord) {
  const std::string path = testing::TempPath("chosen.wav");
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
  EXPECT_TRUE(render.backend->Finish(&failure)) << failure;
  EXPECT_EQ(testing::ReadBytes(path).size() > 44, true)
      << "the render was put in place";
  std::remove(path.c_str());
  EXPECT_EQ(diagnostics.Close(), "");
}

}  // namespace
}  // namespace zorvelin
