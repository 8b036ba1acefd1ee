// The tables of outputs, render formats and speaker models against what
// the user reads: both programs' --help and both manual pages (formatted by
// groff) name every row, so that a row added without its words fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/audio_choice.h"
#include "platform/audio/render_target.h"
#include "platform/audio/speaker_choice.h"

namespace zorvelin {
namespace {

// What `command` writes on standard output, its blanks and line ends
// folded to one space each.
std::string Output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string text;
  if (pipe == nullptr) {
    return text;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, got);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  std::string folded;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank || (!folded.empty() && folded.back() != ' ')) {
      folded += blank ? ' ' : c;
    }
  }
  return folded;
}

struct Text {
  std::string name;
  std::string words;
};

std::vector<Text> UserTexts() {
  const std::string built = ZORVELIN_BINARY_DIR;
  const std::string docs = std::string(ZORVELIN_SOURCE_DIR) + "/docs/";
  // Wide lines and no hyphenation, so that no word is cut in two.
  const std::string groff = "groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 ";
  return {
      {"zorvelin --help", Output(built + "/zorvelin --help")},
      {"zorvelin-tune --help", Output(built + "/zorvelin-tune --help")},
      {"zorvelin(1)", Output(groff + docs + "zorvelin.1 2>/dev/null")},
      {"zorvelin-tune(1)",
       Output(groff + docs + "zorvelin-tune.1 2>/dev/null")},
  };
}

TEST(OutputTable, EveryRowIsNamedWhereTheUserReads) {
  const std::vector<Text> texts = UserTexts();
  for (const Text& text : texts) {
    SCOPED_TRACE(text.name);
    ASSERT_GT(text.words.size(), 500u);
    for (const char* variable : {"ZORVELIN_AUDIO", "ZORVELIN_VOLUME",
                                 "ZORVELIN_SPEAKER", "ZORVELIN_HINTS"}) {
      EXPECT_NE(text.words.find(variable), std::string::npos) << variable;
    }
    for (const AudioOutputRow& row : AudioOutputs()) {
      const std::string name(row.shown.empty() ? row.name : row.shown);
      EXPECT_NE(text.words.find(name), std::string::npos) << name;
    }
    for (const RenderFormatRow& format : RenderFormats()) {
      const std::string extension = "." + std::string(format.extension);
      EXPECT_NE(text.words.find(extension), std::string::npos) << extension;
    }
    for (const SpeakerModelRow* model : SpeakerModels()) {
      EXPECT_NE(text.words.find(std::string(model->name)), std::string::npos)
          << model->name;
      EXPECT_NE(text.words.find(std::string(model->help)), std::string::npos)
          << model->help;
    }
    EXPECT_NE(text.words.find("hpf:ORDER:HZ"), std::string::npos);
    EXPECT_NE(text.words.find("lpf:ORDER:HZ"), std::string::npos);
  }
  // zorvelin --help gives each output's own words.
  for (const AudioOutputRow& row : AudioOutputs()) {
    if (!row.help.empty()) {
      EXPECT_NE(texts[0].words.find(std::string(row.help)), std::string::npos)
          << row.help;
    }
  }
}

// The refusal of a name no format has lists the table's formats.
TEST(OutputTable, TheRefusalOfAnExtensionListsEveryFormat) {
  std::string listed;
  const auto formats = RenderFormats();
  for (size_t i = 0; i < formats.size(); ++i) {
    listed += (i == 0                    ? ""
               : i + 1 == formats.size() ? " or "
                                         : ", ") +
              ("." + std::string(formats[i].extension));
  }
  EXPECT_EQ(listed, kRenderExtensions);
}

// Each value is read back by the row that names it, and only a row's
// values are: no two rows take the same value.
TEST(OutputTable, EachValueHasOneRow) {
  for (const AudioOutputRow& row : AudioOutputs()) {
    const std::string value =
        std::string(row.name) + (row.name.ends_with(':') ? "x" : "");
    const AudioChoice choice = ParseAudioChoice(value.c_str());
    EXPECT_EQ(choice.output, &row) << value;
    for (const NearValue& near : row.near) {
      EXPECT_EQ(ParseAudioChoice(std::string(near.typed).c_str()).output,
                nullptr)
          << near.typed;
    }
  }
}

}  // namespace
}  // namespace zorvelin
