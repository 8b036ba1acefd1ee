// A mistyped ZORVELIN_AUDIO as a user meets it: both programs refuse it at
// once with one line that names the values taken (and the one meant), exit
// with status 1, write nothing on standard output, render no file and load
// no audio module (the dynamic loader's own log says what was loaded).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

TEST(AudioRefusal, AMistypedOutputPlaysNothing) {
  struct Case {
    const char* audio;
    const char* ending;  // of the line, after the values taken
  } cases[] = {
      {"FILE:x.wav", "; did you mean file:x.wav?"},
      {"NONE", "; did you mean none?"},
      {" none", "; did you mean none?"},
      {"sdl", "; did you mean auto?"},
      {"file:", "; file: needs a path, such as file:tune.wav"},
      {"x.wav", "; did you mean file:x.wav?"},
      {"loud", ""},
  };
  TempDir dir;
  dir.Write("SONG.TXT", "note\t37\r\nlength\t4\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ZORVELIN_AUDIO=\"") + c.audio + "\"");
    for (const char* program : {"zorvelin", "zorvelin-tune"}) {
      SCOPED_TRACE(program);
      RunOptions options;
      options.program = BuiltProgram(program).string();
      options.arguments = {std::string(program) == "zorvelin" ? "SONG.TXT"
                                                              : "L4 CDE"};
      options.directory = dir.path();
      options.environment = {std::string("ZORVELIN_AUDIO=") + c.audio,
                             "LD_DEBUG=files",
                             "LD_DEBUG_OUTPUT=" + (dir.path() / "ld").string()};
      RunResult run = RunProgram(options);
      EXPECT_EQ(run.status, 1);
      EXPECT_LT(run.elapsed.count(), 1000);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string(program) + ": ZORVELIN_AUDIO is \"" +
                             c.audio +
                             "\", which is not one of auto, none, device:NAME, "
                             "file:PATH or speaker" +
                             c.ending + "\n");
      // Nothing but the song and the loader's logs is in the folder.
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "SONG.TXT") {
          continue;
        }
        ASSERT_TRUE(name.starts_with("ld.")) << name << " was made";
        const std::string log = ReadFile(entry.path());
        EXPECT_EQ(log.find("zorvelin-sdl.so"), std::string::npos);
        EXPECT_EQ(log.find("zorvelin-file.so"), std::string::npos);
        fs::remove(entry.path());
      }
    }
  }
}

}  // namespace
}  // namespace zorvelin::testing
