// The audio device failing while a tune plays, through SDL's disk driver
// writing into a pipe the test reads: a device that goes away, one that fails
// from its first buffer, and one that stops taking samples. Each time one
// line on standard error says so, the tune goes on silently in real time
// and the program ends as it always does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "run_program.h"

namespace zorvelin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRateHz = 48000;
// Twelve eighth notes: 3 s.
constexpr int kPairs = 12;
constexpr milliseconds kTuneLength(3000);
// How long the program waits for a device that has stopped asking for
// samples before it gives the device up: the tune is held that long.
constexpr milliseconds kStallLimit(4000);

// A named pipe standing in for the sound card: SDL's disk driver writes the
// samples into it. The test holds it open for reading and writing, so that
// the program's open never waits; once the test closes it, every write of
// the program fails for want of a reader.
class PipeDevice {
 public:
  explicit PipeDevice(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo");
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~PipeDevice() { Close(); }

  // Reads until `bytes` have come or `timeout` has passed.
  std::string Read(std::size_t bytes, milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      pollfd poll_fd{fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 100) > 0) {
        char buffer[65536];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count > 0) {
          got.append(buffer, static_cast<std::size_t>(count));
        }
      }
    }
    return got;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Standard error holds the disk driver's announcement ("CRITICAL: ...") and
// exactly one line of ours, which names the loss.
void ExpectOneLossLine(const std::string& err, const std::string& reason) {
  int ours = 0;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("CRITICAL:", 0) == 0) {
      continue;
    }
    ++ours;
    EXPECT_EQ(line, "zorvelin: audio device lost (" + reason +
                        "); playing on silently");
  }
  EXPECT_EQ(ours, 1) << err;
}

// The tune took its real time, held up by `waited` for the device, and the
// program ended as after any tune.
void ExpectPlayedOn(const MeasuredRun& run,
                    milliseconds waited = milliseconds(0)) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("Done playing.\r\n")) << run.out;
  EXPECT_GE(run.elapsed, kTuneLength + waited - milliseconds(100));
  // The end is not held up by the device: the three buffers of silence
  // let play at the close are 32 ms; the rest is a loaded machine's slack.
  EXPECT_LT(run.elapsed, kTuneLength + waited + seconds(4));
}

std::vector<std::string> DiskDriver(const std::filesystem::path& file) {
  return {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
          "SDL_DISKAUDIOFILE=" + file.string()};
}

TEST(FaultAudioDevice, DeviceGoneDuringPlaybackPlaysOnSilently) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(kPairs, 8));
  const std::filesystem::path device_path = dir.path() / "device";
  PipeDevice device(device_path);
  auto run = std::async(std::launch::async, [&] {
    return RunMeasured({"song.txt"}, dir.path(), DiskDriver(device_path));
  });
  // Half a second of the tune, then the device goes.
  const std::vector<double> heard =
      RawSamples(device.Read(kRateHz, seconds(20)));
  device.Close();
  const MeasuredRun result = run.get();
  EXPECT_LT(FirstLoud(heard, 0, 0.05), heard.size())
      << "the tune was not heard before the device went";
  ExpectOneLossLine(result.err, "the device was disconnected");
  ExpectPlayedOn(result);
}

TEST(FaultAudioDevice, DeviceFailingFromTheStartPlaysOnSilently) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(kPairs, 8));
  // Every write to /dev/full fails: the first buffer the driver writes out.
  const MeasuredRun result =
      RunMeasured({"song.txt"}, dir.path(), DiskDriver("/dev/full"));
  ExpectOneLossLine(result.err, "the device was disconnected");
  ExpectPlayedOn(result);
}

TEST(FaultAudioDevice, DeviceThatStopsTakingSamplesPlaysOnSilently) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(kPairs, 8));
  const std::filesystem::path device_path = dir.path() / "device";
  PipeDevice device(device_path);
  auto run = std::async(std::launch::async, [&] {
    return RunMeasured({"song.txt"}, dir.path(), DiskDriver(device_path));
  });
  // A little of the tune, then the device stops taking samples but stays:
  // the driver's writes block once the pipe is full.
  device.Read(4096, seconds(20));
  // Should the program wait for the device for ever, the test lets it go
  // (by closing the pipe) long after the tune, and then reports the wait.
  const bool ended = run.wait_for(kTuneLength + kStallLimit + seconds(10)) ==
                     std::future_status::ready;
  device.Close();
  const MeasuredRun result = run.get();
  EXPECT_TRUE(ended) << "the program waited for a device that took no more "
                        "samples";
  ExpectOneLossLine(result.err, "the device stopped asking for samples");
  // No tick runs while the program waits for the device: the tune is held
  // for the whole of the wait and then plays on from where it stopped.
  ExpectPlayedOn(result, kStallLimit);
}

// The device and the file rendering are modules that the program loads only
// when it plays through them; the dynamic loader's own report (LD_DEBUG)
// names every library it loads.
struct LoadCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string audio;
  bool loads_sdl;
  // Unset where it is not ours to say: PulseAudio's client library, which
  // SDL2 links, brings libsndfile along.
  std::optional<bool> loads_sndfile;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class AudioModuleLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AudioModuleLoading, LoadsOnlyTheLibrariesOfTheBackendInUse) {
  const LoadCase& c = GetParam();
  TempDir dir;
  dir.Write("song.txt", NoteSong(1, 64));
  const MeasuredRun run = RunMeasured(
      c.arguments, dir.path(),
      {"LD_DEBUG=libs", "ZORVELIN_AUDIO=" + c.audio, "SDL_AUDIODRIVER=disk",
       "SDL_DISKAUDIOFILE=" + (dir.path() / "disk.raw").string(),
       "OUT=" + (dir.path() / "out.wav").string()});
  EXPECT_EQ(run.err.find("libSDL2-2.0.so.0") != std::string::npos, c.loads_sdl)
      << run.err.substr(0, 2000);
  if (c.loads_sndfile.has_value()) {
    EXPECT_EQ(run.err.find("libsndfile.so") != std::string::npos,
              *c.loads_sndfile)
        << run.err.substr(0, 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AudioModuleLoading,
    ::testing::Values(
        LoadCase{"UsageScreen", {}, "auto", false, false},
        LoadCase{"MissingSong", {"nosuch.txt"}, "auto", false, false},
        LoadCase{"Silent", {"song.txt"}, "none", false, false},
        LoadCase{"Device", {"song.txt"}, "auto", true, std::nullopt},
        LoadCase{"File", {"song.txt"}, "file:out.wav", false, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
      return std::string(info.param.name);
    });

TEST(FaultAudioDevice, ProgramWithoutItsDeviceModulePlaysOnSilently) {
  TempDir dir;
  dir.Write("song.txt", NoteSong(kPairs, 8));
  // A copy of the program in a folder of its own finds no modules beside it.
  const std::filesystem::path program = dir.path() / "zorvelin";
  std::filesystem::copy_file(BuiltProgram("zorvelin"), program);
  RunOptions options;
  options.arguments = {"song.txt"};
  options.directory = dir.path();
  options.program = program.string();
  options.environment = {
      "ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
      "SDL_DISKAUDIOFILE=" + (dir.path() / "disk.raw").string()};
  const MeasuredRun result = RunProgram(options);
  EXPECT_TRUE(result.err.starts_with("zorvelin: no audio device ("))
      << result.err;
  EXPECT_NE(result.err.find("zorvelin-sdl.so"), std::string::npos)
      << result.err;
  EXPECT_TRUE(result.err.ends_with("); playing silently\n")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
      << result.err;
  ExpectPlayedOn(result);
}

}  // namespace
}  // namespace zorvelin::testing
