// The options of both programs as a user types them: help and version on
// standard output with status 0, nothing on standard error and no audio
// module loaded (the dynamic loader's own log says what was loaded); the
// usage screen as it always was; a song file named like an option reached
// as ./--help; zorvelin-tune refusing an option it does not know before it
// opens a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "0.2.0";

class CommandOptionTest : public ::testing::Test {
 protected:
  // Runs `program` with the loader logging every object it maps into
  // dir/ld.PID.
  RunResult Run(const std::string& program,
                const std::vector<std::string>& arguments,
                std::vector<std::string> environment = {}) {
    RunOptions options;
    options.program = BuiltProgram(program).string();
    options.arguments = arguments;
    options.directory = dir_.path();
    environment.push_back("LD_DEBUG=files");
    environment.push_back("LD_DEBUG_OUTPUT=" + (dir_.path() / "ld").string());
    options.environment = environment;
    return RunProgram(options);
  }

  // Whether the run's loader log names an audio module, and then removes
  // the log.
  bool LoadedAModule() {
    bool loaded = false;
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("ld.")) {
        logged = true;
        const std::string log = ReadFile(entry.path());
        loaded = loaded || log.find("zorvelin-sdl.so") != std::string::npos ||
                 log.find("zorvelin-file.so") != std::string::npos;
        fs::remove(entry.path());
      }
    }
    EXPECT_TRUE(logged) << "the loader wrote no log";
    return loaded;
  }

  TempDir dir_;
};

TEST_F(CommandOptionTest, HelpAndVersionOpenNothing) {
  struct Case {
    const char* program;
    const char* option;
    std::string first_line;
  } cases[] = {
      {"zorvelin", "--help", "Usage: zorvelin SONGFILE"},
      {"zorvelin", "-h", "Usage: zorvelin SONGFILE"},
      {"zorvelin", "--version", std::string("zorvelin ") + kVersion},
      {"zorvelin", "-V", std::string("zorvelin ") + kVersion},
      {"zorvelin-tune", "--help", "Usage: zorvelin-tune COMMANDS..."},
      {"zorvelin-tune", "-h", "Usage: zorvelin-tune COMMANDS..."},
      {"zorvelin-tune", "--version", std::string("zorvelin-tune ") + kVersion},
      {"zorvelin-tune", "-V", std::string("zorvelin-tune ") + kVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    // The device would be chosen, were anything played.
    RunResult run = Run(c.program, {c.option}, {"ZORVELIN_AUDIO=auto"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_line);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(LoadedAModule());
  }
}

TEST_F(CommandOptionTest, ListingTheDevicesLoadsTheDeviceModule) {
  // SDL2's disk driver always has its one device.
  RunResult run = Run("zorvelin", {"--list-devices"}, {"SDL_AUDIODRIVER=disk"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_TRUE(LoadedAModule());
}

TEST_F(CommandOptionTest, TheUsageScreenIsAsItWas) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"?"}, {"/?"}}) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
    RunResult run = Run("zorvelin", arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, UsageBytes());
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CommandOptionTest, AnOptionWithMoreArgumentsIsASongName) {
  // Not an option, first or last: the command tail "--help x" names no
  // file, and "song.txt --help" names song.txt (a name ends at a blank).
  dir_.Write("song.txt", "note\t37\r\nlength\t16\r\n");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out_start;
  };
  const std::string played = "parsing...Done playing.\r\n";
  const std::string not_found = "Error: File not found.\r\n";
  const Case cases[] = {
      {{"--help", "x"}, 1, not_found},
      {{"--version", "song.txt"}, 1, "\r\nBad file name in line"},
      {{"song.txt", "--help"}, 0, played},
      {{"song.txt", "-h"}, 0, played},
      {{"song.txt", "--version"}, 0, played},
      {{"song.txt", "-V"}, 0, played},
      {{"song.txt", "--list-devices"}, 0, played},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    RunResult run = Run("zorvelin", c.arguments, {"ZORVELIN_HINTS=0"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << run.out;
    EXPECT_FALSE(LoadedAModule());
  }
}

// An answer that cannot be written (standard output on a full disk) is a
// failure, said in one line.
TEST_F(CommandOptionTest, AnAnswerThatCannotBeWrittenFails) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
  } cases[] = {
      {"zorvelin", {"--help"}},      {"zorvelin", {"-V"}},
      {"zorvelin", {"--version"}},   {"zorvelin", {"--list-devices"}},
      {"zorvelin-tune", {"--help"}}, {"zorvelin-tune", {"--version"}},
      {"zorvelin-tune", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " +
                 (c.arguments.empty() ? "" : c.arguments[0]));
    RunOptions options;
    options.program = BuiltProgram(c.program).string();
    options.arguments = c.arguments;
    options.directory = dir_.path();
    // SDL2's disk driver always has a device to list.
    options.environment = {"SDL_AUDIODRIVER=disk"};
    options.stdout_file = "/dev/full";
    const RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.program) +
                           ": cannot write to standard output (No space left "
                           "on device)\n");
  }
}

TEST_F(CommandOptionTest, ASongNamedLikeAnOptionIsReachedByItsPath) {
  dir_.Write("--help", "note\t37\r\nlength\t16\r\n");
  RunResult run = Run("zorvelin", {"./--help"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "parsing...Done playing.\r\n");
}

TEST_F(CommandOptionTest, TheTunePlayerRefusesAnUnknownOptionBeforeItPlays) {
  for (const char* option : {"--helps", "-x", "--list-devices"}) {
    SCOPED_TRACE(option);
    RunResult run = Run("zorvelin-tune", {option}, {"ZORVELIN_AUDIO=auto"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // A hint of the option meant may follow.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              std::string("zorvelin-tune: unknown option ") + option +
                  " (it takes -h, --help, -V and --version)\n");
    EXPECT_FALSE(LoadedAModule());
  }
}

}  // namespace
}  // namespace zorvelin::testing
