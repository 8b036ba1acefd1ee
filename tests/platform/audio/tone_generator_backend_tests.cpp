#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_support.h"
#include "platform/audio/backends.h"
#include "sound/speaker_synth.h"
#include "sound/tone_generator.h"
#include "support/tone_generator_peer.h"

// The tone generator over the real backends: the silent real-time clock and
// the file rendering.
namespace zorvelin {
namespace {

// The same waits against the real-time clock: they sleep until a tick
// signals them.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

TEST(ToneGeneratorRealTime, WaitForEndSleepsForTheTuneLength) {
  auto backend = OpenSilentBackend();
  ToneGenerator generator(backend->speaker(), backend->timer());
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(generator.QueueTone(1, 440, 20), QueueResult::kAccepted);
  }
  // 4 x 30 ticks, then the stopping tick: 120 tick periods.
  const double tune_seconds = 120.0 * 2048 / 1193180;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  generator.StartSound();
  generator.WaitForEnd();
  const double cpu_seconds = ThreadCpuSeconds() - cpu_start;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_FALSE(ToneGeneratorTestPeer(generator).running());
  EXPECT_GE(seconds, tune_seconds - 0.002);
  EXPECT_LT(seconds, tune_seconds + 0.5);  // loose: machines get busy
  // Sleeping, not spinning.
  EXPECT_LT(cpu_seconds, 0.02);
}

TEST(ToneGeneratorRealTime, WaitsReturnWhenAnotherThreadStopsTheSound) {
  enum class Wait { kRoom, kPending, kEnd };
  struct Case {
    const char* name;
    Wait wait;
  };
  const Case cases[] = {
      {"room", Wait::kRoom}, {"pending", Wait::kPending}, {"end", Wait::kEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = OpenSilentBackend();
    ToneGenerator generator(backend->speaker(), backend->timer());
    // 38 events of almost two minutes each: no wait would end by itself.
    for (int i = 0; i < 38; ++i) {
      ASSERT_EQ(generator.QueueTone(1, 440, 65535), QueueResult::kAccepted);
    }
    generator.StartSound();
    auto stopper = std::async(std::launch::async, [&generator] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      generator.StopSound();
    });
    const auto start = std::chrono::steady_clock::now();
    switch (c.wait) {
      case Wait::kRoom:
        // The first tick takes an event, so fill the room again first.
        while (ToneGeneratorTestPeer(generator).byte_count() == 190 &&
               ToneGeneratorTestPeer(generator).running()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(generator.QueueTone(1, 440, 65535), QueueResult::kAccepted);
        generator.WaitForRoom();
        break;
      case Wait::kPending:
        generator.WaitWhilePending();
        break;
      case Wait::kEnd:
        generator.WaitForEnd();
        break;
    }
    stopper.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(2));
    EXPECT_FALSE(ToneGeneratorTestPeer(generator).running());
    EXPECT_EQ(ToneGeneratorTestPeer(generator).byte_count(), 0);
  }
}

// The generator over the file rendering: what it is given is heard in that
// order, each note starting at the sample of its tick.
struct Note {
  uint8_t kind;
  uint16_t frequency_hz;
  uint16_t units;
};

// 60 notes of 20 to 26 units with a gap of 3 after each and a rest after
// every tenth: more than the queue holds, fed the way the interpreter feeds
// it.
std::vector<Note> LongTune() {
  const uint16_t frequencies[] = {440, 523,  587,  659,  698,  784, 880,
                                  988, 1047, 1175, 1319, 1397, 1568};
  std::vector<Note> tune;
  for (int i = 0; i < 60; ++i) {
    tune.push_back({1, frequencies[i % 13], static_cast<uint16_t>(20 + i % 7)});
    tune.push_back({0, 0, 3});
    if (i % 10 == 9) {
      tune.push_back({1, 0, 40});
    }
  }
  return tune;
}

std::vector<int16_t> RenderThroughGenerator(const std::string& name,
                                            const std::vector<Note>& tune) {
  const std::string path = testing::TempPath(name);
  std::string reason;
  auto backend =
      OpenFileBackend(path, nullptr, &reason, testing::IdealSpeaker());
  EXPECT_NE(backend, nullptr) << reason;
  {
    ToneGenerator generator(backend->speaker(), backend->timer());
    for (const Note& note : tune) {
      while (generator.QueueTone(note.kind, note.frequency_hz, note.units) ==
             QueueResult::kFull) {
        generator.StartSound();
        generator.WaitForRoom();
      }
    }
    generator.StartSound();
    generator.WaitForEnd();
  }
  backend.reset();
  auto samples = testing::ReadSoundFile(path).samples;
  std::remove(path.c_str());
  return samples;
}

TEST(ToneGeneratorRendered, NotesSoundInOrderFromTheSampleOfTheirTick) {
  const auto tune = LongTune();
  const auto samples = RenderThroughGenerator("generator.wav", tune);
  const double half_level = SpeakerSynth::kAmplitude * 32768 / 2;
  uint64_t tick = 0;
  int tones = 0;
  for (const Note& note : tune) {
    const int64_t start = SpeakerSynth::kLeadIn + TickSample(tick);
    tick += note.units + note.units / 2;
    const int64_t end = SpeakerSynth::kLeadIn + TickSample(tick);
    if (note.frequency_hz == 0) {
      continue;
    }
    SCOPED_TRACE(tones);
    ++tones;
    // Every tone follows silence, so it begins with a clean step.
    int64_t first_loud = start - 10;
    while (first_loud < start + 10 &&
           std::abs(samples[static_cast<size_t>(first_loud)]) < half_level) {
      ++first_loud;
    }
    EXPECT_LE(std::abs(first_loud - start), 1);
    const double expected_hz = 1193180.0 / (1193180 / note.frequency_hz);
    EXPECT_NEAR(testing::MeasureFrequencyHz(samples, start + 20, end - 20),
                expected_hz, expected_hz * 0.001);
  }
  EXPECT_EQ(tones, 60);
  // The run ends with the stopping tick after the last gap.
  EXPECT_EQ(
      static_cast<int64_t>(samples.size()),
      SpeakerSynth::kLeadIn + TickSample(tick) + SpeakerSynth::kLookahead + 1);
}

TEST(ToneGeneratorRendered, TwoRendersAreTheSameSampleForSample) {
  const auto tune = LongTune();
  EXPECT_TRUE(RenderThroughGenerator("first.wav", tune) ==
              RenderThroughGenerator("second.wav", tune));
}

}  // namespace
}  // namespace zorvelin
