// The live device through SDL2, driven through SDL's disk driver (which
// writes the raw samples it is given to a file) and through drivers that
// cannot open.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_support.h"
#include "platform/audio/audio_choice.h"
#include "platform/audio/backends.h"
#include "platform/audio/sdl_backend.h"
#include "sdl_backend_peer.h"

namespace zorvelin {
namespace {

using testing::Diagnostics;
using testing::Event;
using testing::EventPlayer;

constexpr uint16_t kSilence = 18;

// Sets SDL's environment for one test and puts it back afterwards.
class SdlEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"}) {
      unsetenv(name);
    }
    std::remove(raw_path_.c_str());
  }
  // The disk driver, writing to a fresh file, a buffer every `delay_ms`.
  void UseDiskDriver(int delay_ms) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delay_ms).c_str(), 1);
  }
  std::vector<int16_t> RawSamples() const {
    const auto bytes = testing::ReadBytes(raw_path_);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  std::unique_ptr<SdlBackend> OpenDevice(std::FILE* diagnostics = nullptr) {
    std::string reason;
    auto backend =
        SdlBackend::Open(diagnostics, &reason, "", testing::IdealSpeaker());
    EXPECT_NE(backend, nullptr) << reason;
    return backend;
  }

  const std::string raw_path_ = testing::TempPath("disk.raw");
};

size_t FirstSounding(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(std::find_if(samples.begin(), samples.end(),
                                          [](int16_t s) { return s != 0; }) -
                             samples.begin());
}

// The device's samples from its first sounding one on equal the file's, and
// at least three buffers of silence follow the tune.
void ExpectSameSamples(const std::vector<int16_t>& rendered,
                       const std::vector<int16_t>& played) {
  const size_t rendered_start = FirstSounding(rendered);
  const size_t played_start = FirstSounding(played);
  ASSERT_LT(rendered_start, rendered.size());
  ASSERT_LT(played_start, played.size());
  const size_t length = rendered.size() - rendered_start;
  ASSERT_GE(played.size() - played_start, length);
  size_t mismatches = 0;
  size_t first_mismatch = length;
  for (size_t i = 0; i < length; ++i) {
    if (played[played_start + i] != rendered[rendered_start + i]) {
      ++mismatches;
      first_mismatch = std::min(first_mismatch, i);
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at " << first_mismatch;
  // After the tune, at least three buffers of silence were played before
  // the device closed.
  size_t last_sounding = played.size();
  while (last_sounding > 0 && played[last_sounding - 1] == 0) {
    --last_sounding;
  }
  EXPECT_GE(played.size() - last_sounding, 3u * SdlBackend::kBufferFrames);
}

TEST_F(SdlEnvironment, DeviceSamplesEqualTheFileRender) {
  const std::vector<Event> events = {
      {20, kSilence}, {130, 2281}, {18, kSilence}, {262, 150},
      {37, kSilence}, {90, 18356}, {5, 1193},      {60, 4554},
      {1, kSilence},  {40, 677},   {30, kSilence}};
  const std::string wav_path = testing::TempPath("reference.wav");
  testing::RenderToFile(wav_path, events);
  const auto rendered = testing::ReadSoundFile(wav_path).samples;
  std::remove(wav_path.c_str());

  // The run starts wherever the device happens to be in its buffers: often
  // before its first request for samples when started at once, in the
  // middle of its stream after it. The samples must not depend on it.
  for (const bool after_first_request : {false, true}) {
    SCOPED_TRACE(after_first_request ? "started after the first request"
                                     : "started at once");
    UseDiskDriver(1);
    {
      auto device = OpenDevice();
      ASSERT_NE(device, nullptr);
      EventPlayer player(*device, events);
      if (after_first_request) {
        for (;;) {
          {
            InterruptsDisabled interrupts_disabled(device->timer());
            if (SdlBackendTestPeer(*device).samples_handed_out() > 0) {
              break;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      player.Start();
      player.WaitForEnd();
      device->speaker().WaitUntilHeard();
    }
    ExpectSameSamples(rendered, RawSamples());
    std::remove(raw_path_.c_str());
  }
}

TEST_F(SdlEnvironment, StopSoundSilencesWhatWasNotYetHandedOut) {
  UseDiskDriver(10);
  int64_t handed_out_at_start = 0;
  int64_t handed_out_at_stop = 0;
  {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    EventPlayer player(*device, {{1000, 2281}});
    player.Start([&] {
      handed_out_at_start = SdlBackendTestPeer(*device).samples_handed_out();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    player.Stop([&] {
      handed_out_at_stop = SdlBackendTestPeer(*device).samples_handed_out();
    });
    EXPECT_LT(player.ticks_run(), 1000u);
  }
  const auto played = RawSamples();
  // Before SDL's first call for samples (the device is opened paused) the
  // disk driver writes whole buffers of silence of its own. The run began
  // at the cursor, 15 samples past what had been handed out, and its first
  // step reaches up to 14 samples before that; so the first sample that
  // sounds tells how many such buffers came first.
  const size_t first = FirstSounding(played);
  ASSERT_LT(first, played.size());
  const auto own_silence = static_cast<int64_t>(first) - handed_out_at_start;
  ASSERT_GE(own_silence, 0);
  const int64_t offset =
      own_silence / SdlBackend::kBufferFrames * SdlBackend::kBufferFrames;
  const int64_t stop = offset + handed_out_at_stop;
  ASSERT_GT(static_cast<int64_t>(played.size()), stop);
  // The tone sounded up to the last buffer handed out...
  EXPECT_GT(*std::max_element(played.begin() + stop - SdlBackend::kBufferFrames,
                              played.begin() + stop),
            5000);
  // ...and not a sample of it after.
  EXPECT_TRUE(std::all_of(played.begin() + stop, played.end(),
                          [](int16_t s) { return s == 0; }));
}

TEST_F(SdlEnvironment, LostDeviceSaysSoOnceAndTheTuneGoesOnInRealTime) {
  UseDiskDriver(10);
  Diagnostics diagnostics;
  // 150 ticks of tune and the stopping tick: 0.259 s.
  const std::vector<Event> events = {{100, 2281}, {50, 1000}};
  const double tune_seconds = 150.0 * 2048 / 1193180;
  double seconds = 0;
  uint64_t ticks = 0;
  {
    auto device = OpenDevice(diagnostics.stream);
    ASSERT_NE(device, nullptr);
    EventPlayer player(*device, events);
    const auto start = std::chrono::steady_clock::now();
    player.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    SdlBackendTestPeer(*device).InjectDeviceLoss("test");
    player.WaitForEnd();
    device->speaker().WaitUntilHeard();
    seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    ticks = player.ticks_run();
    EXPECT_TRUE(SdlBackendTestPeer(*device).device_lost());
  }
  EXPECT_EQ(diagnostics.Close(),
            "zorvelin: audio device lost (test); playing on silently\n");
  EXPECT_EQ(ticks, 151u);
  EXPECT_NEAR(seconds, tune_seconds, 0.06);
  // The second tone, which falls after the loss, was never handed out.
  const auto played = RawSamples();
  const int64_t second_tone = TickSample(100) + 2 * SdlBackend::kBufferFrames;
  size_t sounding_after = 0;
  for (size_t i = FirstSounding(played) + static_cast<size_t>(second_tone);
       i < played.size(); ++i) {
    sounding_after += played[i] != 0;
  }
  EXPECT_EQ(sounding_after, 0u);
}

// With a driver that cannot open, the factory says so in one line and the
// tune takes its real time in silence.
TEST_F(SdlEnvironment, NoDeviceFallsBackToTheSilentClock) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Diagnostics diagnostics;
  OpenedBackend opened =
      OpenChosenBackend(ParseAudioChoice("auto"), diagnostics.stream,
                        kLinkedBackends, "", testing::IdealSpeaker());
  auto& backend = opened.backend;
  const std::string said = diagnostics.Close();
  EXPECT_TRUE(opened.silent_instead);
  EXPECT_EQ(said.rfind("zorvelin: no audio device (", 0), 0u) << said;
  EXPECT_TRUE(said.ends_with("; playing silently\n")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  // 600 ticks, 1.03 s: the clock may never end the tune early, and a late
  // scheduler on a loaded machine adds a little, but a clock at the wrong
  // rate (too fast or unpaced, or half as fast) is seconds off.
  EventPlayer player(*backend, {{600, 2281}});
  const auto start = std::chrono::steady_clock::now();
  player.Start();
  player.WaitForEnd();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double tune_seconds = 600.0 * 2048 / 1193180;
  EXPECT_GE(seconds, tune_seconds - 0.002);
  EXPECT_LT(seconds, tune_seconds + 0.3);
}

// Without a sound card SDL's ALSA driver fails to open, and libasound would
// write lines of its own to standard error; only ours may appear.
TEST_F(SdlEnvironment, AlsaWithoutSoundCardWritesNothingOfItsOwn) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  const std::string captured_path = testing::TempPath("stderr.txt");
  std::fflush(stderr);
  const int saved_stderr = dup(2);
  FILE* captured = std::fopen(captured_path.c_str(), "w");
  dup2(fileno(captured), 2);
  Diagnostics diagnostics;
  OpenedBackend opened =
      OpenChosenBackend(ParseAudioChoice("auto"), diagnostics.stream,
                        kLinkedBackends, "", testing::IdealSpeaker());
  std::fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  std::fclose(captured);
  const auto written = testing::ReadBytes(captured_path);
  std::remove(captured_path.c_str());
  const std::string said = diagnostics.Close();
  if (!opened.silent_instead) {
    GTEST_SKIP() << "this machine has a sound card";
  }
  EXPECT_EQ(std::string(written.begin(), written.end()), "");
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace zorvelin
