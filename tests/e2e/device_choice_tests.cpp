// Choosing the playback device on a real PipeWire with two null sinks:
// zorvelin --list-devices names both, and ZORVELIN_AUDIO=device:NAME sounds
// on that sink's monitor and not on the other's. A name that is not there
// is refused with the list, before anything plays. (Named as a sound-server
// test: those run alone, as a real server keeps real time.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "server_dropouts.h"
#include "sound_server.h"
#include "support/exec_line.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The rig's own sink and the one the test adds beside it.
constexpr char kFirstSink[] = "zorvelin-sink";
constexpr char kSecondSink[] = "zorvelin-second";
constexpr char kSecondDescription[] = "Second Null Sink";

struct Driver {
  const char* name;
  const char* sdl_driver;
};

void PrintTo(const Driver& driver, std::ostream* os) { *os << driver.name; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// pw-record on one sink's monitor, started and ended by its pid.
class MonitorRecorder {
 public:
  MonitorRecorder(const SoundServer& server, const std::string& sink,
                  fs::path file)
      : file_(std::move(file)) {
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "HOME=" + file_.parent_path().string()};
    for (const std::string& entry : server.ClientEnvironment()) {
      environment.push_back(entry);
    }
    const ExecLine line(
        "/usr/bin/pw-record",
        {"pw-record", "--target", sink, "-P", "{ stream.capture.sink = true }",
         "--latency", "256", "--rate", "48000", "--channels", "1", "--format",
         "s16", file_.string()},
        std::move(environment));
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      line.Exec();
    }
  }
  ~MonitorRecorder() { Stop(); }

  // Ends the recorder; the recording it wrote.
  Wav Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return ReadWav(file_.string());
    }
    return {};
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

double Peak(const Wav& wav) {
  double peak = 0;
  for (double sample : wav.samples) {
    peak = std::max(peak, std::abs(sample));
  }
  return peak;
}

class DeviceChoiceSoundServerTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<SoundServer>(SoundServer::Kind::kPipeWire, 256);
    if (!server_->started()) {
      GTEST_SKIP() << "the sound server cannot start here: "
                   << server_->failure();
    }
    // A second sink beside the rig's, lingering after pw-cli has gone.
    server_->Query({"pw-cli", "create-node", "adapter",
                    std::string("{ factory.name = support.null-audio-sink "
                                "node.name = ") +
                        kSecondSink + " node.description = \"" +
                        kSecondDescription +
                        "\" media.class = Audio/Sink audio.position = [ MONO "
                        "] audio.rate = 48000 object.linger = true }"});
  }

  RunResult Run(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
    RunOptions options;
    options.program = BuiltProgram(program).string();
    options.arguments = arguments;
    options.directory = dir_.path();
    options.environment = server_->ClientEnvironment();
    options.environment.push_back(std::string("SDL_AUDIODRIVER=") +
                                  GetParam().sdl_driver);
    options.environment.insert(options.environment.end(), environment.begin(),
                               environment.end());
    return RunProgram(options);
  }

  // The devices zorvelin lists once both sinks are there (a new node takes
  // the session manager a moment).
  std::vector<std::string> ListedDevices() {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      RunResult run = Run("zorvelin", {"--list-devices"}, {});
      EXPECT_EQ(run.status, 0) << run.err;
      names = Lines(run.out);
      if (names.size() >= 2) {
        break;
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return names;
  }

  std::unique_ptr<SoundServer> server_;
  TempDir dir_;
};

TEST_P(DeviceChoiceSoundServerTest, ListsBothSinksAndPlaysOnTheNamedOneOnly) {
  const std::vector<std::string> names = ListedDevices();
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  ASSERT_NE(std::find(names.begin(), names.end(), kSecondDescription),
            names.end())
      << ::testing::PrintToString(names);
  const std::string first =
      names[0] == kSecondDescription ? names[1] : names[0];

  struct Case {
    std::string device;     // as listed
    bool sounds_on_second;  // else on the rig's own sink
  } cases[] = {{kSecondDescription, true}, {first, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("device:" + c.device);
    MonitorRecorder on_first(*server_, kFirstSink, dir_.path() / "first.wav");
    MonitorRecorder on_second(*server_, kSecondSink,
                              dir_.path() / "second.wav");
    // Both recorders are streams of the server before anything plays.
    std::this_thread::sleep_for(500ms);
    RunResult run = Run("zorvelin-tune", {"L4 O3 C E G"},
                        {"ZORVELIN_AUDIO=device:" + c.device});
    EXPECT_EQ(run.status, 0) << run.err;
    std::this_thread::sleep_for(300ms);
    const Wav first_wav = on_first.Stop();
    const Wav second_wav = on_second.Stop();
    Wav sounding = c.sounds_on_second ? second_wav : first_wav;
    const Wav& quiet = c.sounds_on_second ? first_wav : second_wav;
    // The speaker's full level is 0.25 of full scale; silence is 0.
    EXPECT_GT(Peak(sounding), 0.2);
    // A cycle the server missed on a loaded machine is a hole of digital
    // silence inside a note, not a note of its own.
    SpliceOutDropouts(sounding);
    EXPECT_EQ(FindRegions(sounding).size(), 3u);
    EXPECT_LT(Peak(quiet), 0.001);
  }
}

TEST_P(DeviceChoiceSoundServerTest, RefusesANameThatIsNotListedWithTheList) {
  const std::vector<std::string> names = ListedDevices();
  ASSERT_EQ(names.size(), 2u);
  RunResult run = Run("zorvelin-tune", {"L4 O3 C E G"},
                      {"ZORVELIN_AUDIO=device:second null sink"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no playback device is named \"second null sink\"; "
                         "the devices are \""),
            std::string::npos)
      << run.err;
  for (const std::string& name : names) {
    EXPECT_NE(run.err.find("\"" + name + "\""), std::string::npos) << run.err;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeviceChoiceSoundServerTest,
                         ::testing::Values(Driver{"PipeWireNative", "pipewire"},
                                           Driver{"PipeWirePulse",
                                                  "pulseaudio"}),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvelin::testing
