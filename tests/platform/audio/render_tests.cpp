// Rendering to sound files, read back with libsndfile: the format, the
// length, and the samples of the speaker synthesis unchanged.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "platform/audio/backends.h"
#include "platform/audio/speaker_choice.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_synth.h"
#include "support/sample_render.h"

namespace zorvelin {
namespace {

using testing::Event;
using testing::RenderToFile;
using testing::SoundFile;
using testing::TickPosition;

constexpr int64_t kRunStart = SpeakerSynth::kLeadIn;
constexpr uint16_t kSilence = 18;

// Renders `events` to a WAV file and reads it back.
SoundFile Render(const std::string& name, const std::vector<Event>& events) {
  const std::string path = testing::TempPath(name);
  RenderToFile(path, events);
  SoundFile sound = testing::ReadSoundFile(path);
  std::remove(path.c_str());
  return sound;
}

TEST(FileRender, WritesMono48kHzSixteenBitWav) {
  const std::string path = testing::TempPath("format.wav");
  RenderToFile(path, {{100, 2281}});
  const SoundFile sound = testing::ReadSoundFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(sound.sample_rate_hz, 48000);
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The file runs to the stopping tick and the few samples its step rings.
  const int64_t stop = TickPosition(kRunStart, 100);
  EXPECT_EQ(static_cast<int64_t>(sound.samples.size()),
            stop + SpeakerSynth::kLookahead + 1);
}

// The file holds the speaker synthesis's samples unchanged, written in
// blocks across the ticks: tones ending on whole periods and anywhere in a
// cycle, rests, gaps, and runs long enough for several blocks.
TEST(FileRender, HoldsTheSynthesisSampleForSample) {
  const std::vector<Event> events = {
      {20, kSilence}, {7, 2048},  {3, kSilence},   {13, 1024}, {1, kSilence},
      {5, 2281},      {18, 9108}, {3, kSilence},   {13, 4554}, {7, 1193},
      {300, 150},     {30, 677},  {200, kSilence}, {1, 18356}, {25, kSilence}};
  const SoundFile sound = Render("synthesis.wav", events);
  const std::vector<int16_t> expected = testing::RenderSamples(events);
  ASSERT_GT(expected.size(), 3u * 8192);
  EXPECT_TRUE(sound.samples == expected);
}

// Renders `events` through `model` while this thread may run on the first
// `processors` of those it may use (or on all, where it has no more), as a
// run given that many does.
void RenderOnProcessors(int processors, const std::string& path,
                        const std::vector<Event>& events,
                        const SpeakerModel& model) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&fewer) < processors;
       ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &fewer);
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
  RenderToFile(path, events, {1.0, model});
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
}

// A filtered model runs on threads of its own while the tune goes on (one
// where the run has two processors), or on the render's thread where it has
// one: the file holds the ideal wave through the model's stage all the
// same, in order, to the end of its ring, over many more chunks than the
// threads hold at once; the one model, a chain of more than four sections,
// and one whose ring outlasts several chunks (the last samples are cut into
// chunks as they are taken).
TEST(FileRender, AFilteredModelWritesTheStagesSamplesInOrder) {
  const std::vector<Event> events = {
      {20, kSilence}, {3200, 2281}, {3, kSilence},    {3200, 150},
      {1, kSilence},  {2400, 9108}, {1600, kSilence}, {3200, 1193},
      {800, 677},     {2, kSilence}};
  const std::vector<int16_t> ideal = testing::RenderSamples(events);
  // Many times the chunks the threads take, and more than are in flight.
  ASSERT_GT(ideal.size(), 30u * 32768);
  for (const char* name :
       {"cone", "hpf:5:200,lpf:7:3000,hpf:2:50", "hpf:16:10"}) {
    const SpeakerModel model = *SpeakerModelFrom(name);
    for (int processors : {CPU_SETSIZE, 2, 1}) {
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(processors) +
                   " processors");
      const std::string path = testing::TempPath("model.wav");
      RenderOnProcessors(processors, path, events, model);
      const SoundFile sound = testing::ReadSoundFile(path);
      std::remove(path.c_str());
      // The model rings on after the ideal wave has ended, in silence.
      ASSERT_GT(sound.samples.size(), ideal.size());
      std::vector<int16_t> expected = ideal;
      expected.resize(sound.samples.size(), 0);
      SpeakerModelStage stage(model);
      stage.Process(expected.data(), expected.size());
      const auto differ = std::mismatch(sound.samples.begin(),
                                        sound.samples.end(), expected.begin());
      ASSERT_TRUE(differ.first == sound.samples.end())
          << "sample " << (differ.first - sound.samples.begin()) << ": "
          << *differ.first << " where the stage gives " << *differ.second;
      EXPECT_EQ(sound.samples.back(), 0);
    }
  }
}

TEST(FileRender, TwoRendersOfTheSameEventsAreByteIdentical) {
  const std::vector<Event> events = {
      {20, kSilence}, {130, 2281}, {18, kSilence},  {262, 150},
      {37, kSilence}, {90, 18356}, {300, kSilence}, {1, 1193}};
  const std::string first = testing::TempPath("first.wav");
  const std::string second = testing::TempPath("second.wav");
  RenderToFile(first, events);
  RenderToFile(second, events);
  const auto first_bytes = testing::ReadBytes(first);
  const auto second_bytes = testing::ReadBytes(second);
  std::remove(first.c_str());
  std::remove(second.c_str());
  EXPECT_GT(first_bytes.size(), 100000u);
  EXPECT_TRUE(first_bytes == second_bytes);
}

TEST(FileRender, FormatComesFromTheExtension) {
  struct Case {
    const char* extension;
    int format;
    bool lossless;
  };
  const Case cases[] = {
      {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
      {".WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
  };
  const std::vector<Event> events = {{200, 2281}, {50, kSilence}};
  const SoundFile reference = Render("reference.wav", events);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const SoundFile sound = Render(std::string("format") + c.extension, events);
    EXPECT_EQ(sound.format, c.format);
    EXPECT_EQ(sound.sample_rate_hz, 48000);
    EXPECT_EQ(sound.channels, 1);
    ASSERT_EQ(sound.samples.size(), reference.samples.size());
    const int64_t tone_end = TickPosition(kRunStart, 200);
    if (c.lossless) {
      EXPECT_TRUE(sound.samples == reference.samples);
    } else {
      EXPECT_NEAR(testing::RmsDbfs(sound.samples, kRunStart, tone_end),
                  testing::RmsDbfs(reference.samples, kRunStart, tone_end), 1);
    }
  }
}

}  // namespace
}  // namespace zorvelin
