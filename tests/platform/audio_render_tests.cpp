// The speaker rendered in simulated time to sound files, analysed from the
// samples read back with libsndfile.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "platform/audio/backends.h"
#include "sound/speaker_synth.h"

namespace zorvelin {
namespace {

using testing::Diagnostics;
using testing::Event;
using testing::RenderToFile;
using testing::SoundFile;
using testing::TickPosition;

constexpr int64_t kRunStart = SpeakerSynth::kLeadIn;
constexpr uint16_t kSilence = 18;
// The wave's amplitude in sample steps.
const double kLevel = SpeakerSynth::kAmplitude * 32768;

double ExpectedHz(uint16_t divisor) { return 1193180.0 / divisor; }

// Renders `events` to a WAV file and reads it back.
SoundFile Render(const std::string& name, const std::vector<Event>& events) {
  const std::string path = testing::TempPath(name);
  RenderToFile(path, events);
  SoundFile sound = testing::ReadSoundFile(path);
  std::remove(path.c_str());
  return sound;
}

// Where each event begins, and after them the tick that stops the run.
std::vector<int64_t> EventStarts(const std::vector<Event>& events) {
  std::vector<int64_t> starts;
  uint64_t tick = 0;
  for (const Event& e : events) {
    starts.push_back(TickPosition(kRunStart, tick));
    tick += e.ticks;
  }
  starts.push_back(TickPosition(kRunStart, tick));
  return starts;
}

TEST(TickSample, TicksFallAtRoundedExactSamplePositions) {
  struct Case {
    uint64_t tick;
    int64_t sample;
  };
  // k x 2048 x 48000 / 1193180 = k x 4915200 / 59659
  const Case cases[] = {
      {0, 0},           {1, 82},
      {2, 165},         {3, 247},
      {582, 47950},     {583, 48032},
      {1000, 82388},    {59659, 4915200},
      {65535, 5399313}, {59659000, 4915200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(TickSample(c.tick), c.sample);
  }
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

TEST(FileRender, EachToneSoundsAtTheTimersFrequencyAndLevel) {
  struct Case {
    const char* name;
    uint16_t divisor;
  };
  const Case cases[] = {
      {"note 1, 65 Hz", 18356},  {"note 25, 262 Hz", 4554},
      {"note 37, 523 Hz", 2281}, {"note 58, 1760 Hz", 677},
      {"an odd divisor", 1193},  {"note 84, 7902 Hz", 150},
  };
  std::vector<Event> events;
  for (const Case& c : cases) {
    events.push_back({300, c.divisor});
    events.push_back({30, kSilence});
  }
  const SoundFile sound = Render("frequencies.wav", events);
  const auto starts = EventStarts(events);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // From 100 ms in to just before the tone ends.
    const int64_t from = starts[2 * i] + 4800;
    const int64_t to = starts[2 * i + 1] - 100;
    const double hz = testing::MeasureFrequencyHz(sound.samples, from, to);
    EXPECT_NEAR(hz, ExpectedHz(cases[i].divisor),
                ExpectedHz(cases[i].divisor) * 0.001);
    EXPECT_NEAR(testing::RmsDbfs(sound.samples, from, to), -12, 1.5);
  }
}

// Tones of 512 to 4096 clocks' period last whole periods in every tick, and
// so each ends at an edge of its wave.
const std::vector<Event> kBoundaryEvents = {
    {20, kSilence}, {7, 2048},     {3, kSilence},  {13, 1024},    {1, kSilence},
    {2, 4096},      {5, kSilence}, {11, 512},      {4, kSilence}, {1, 2048},
    {9, kSilence},  {3, 4096},     {40, kSilence},
};

TEST(FileRender, EveryEventBoundaryFallsOnItsTickSample) {
  const SoundFile sound = Render("boundaries.wav", kBoundaryEvents);
  const auto starts = EventStarts(kBoundaryEvents);
  const auto loud = [&](int64_t i) {
    return std::abs(sound.samples[static_cast<size_t>(i)]) >= kLevel / 2;
  };
  for (size_t i = 0; i < kBoundaryEvents.size(); ++i) {
    if (kBoundaryEvents[i].divisor == kSilence) {
      continue;
    }
    SCOPED_TRACE(i);
    const int64_t onset = starts[i];
    int64_t first_loud = onset - 10;
    while (first_loud < onset + 10 && !loud(first_loud)) {
      ++first_loud;
    }
    EXPECT_LE(std::abs(first_loud - onset), 1);
    const int64_t offset = starts[i + 1];
    int64_t last_loud = offset + 10;
    while (last_loud > offset - 10 && !loud(last_loud)) {
      --last_loud;
    }
    EXPECT_LE(std::abs(last_loud - offset), 1);
  }
}

TEST(FileRender, RestsAndGapsAreSilent) {
  // Tones ending on whole periods, and tones ending anywhere in a cycle.
  const std::vector<Event> ordinary = {
      {20, kSilence}, {5, 2281}, {18, kSilence}, {9, 18356}, {3, kSilence},
      {13, 4554},     {7, 1193}, {30, kSilence}, {2, 150},   {12, kSilence},
      {11, 9108},     {1, 677},  {25, kSilence}};
  for (const auto* events : {&kBoundaryEvents, &ordinary}) {
    const SoundFile sound = Render("silence.wav", *events);
    const auto starts = EventStarts(*events);
    for (size_t i = 0; i < events->size(); ++i) {
      if ((*events)[i].divisor != kSilence) {
        continue;
      }
      SCOPED_TRACE(i);
      // The steps at the boundaries reach 16 samples into the silence.
      EXPECT_LT(
          testing::RmsDbfs(sound.samples, starts[i] + 20, starts[i + 1] - 20),
          -90);
    }
  }
}

TEST(FileRender, DivisorsAbove24kHzAreSilent) {
  struct Case {
    const char* name;
    uint16_t divisor;
  };
  // 18 is the silence divisor, 36 the highest pitch QueueTone accepts, 49
  // the last divisor above 24 kHz (and odd, so its wave has a mean).
  const Case cases[] = {{"66 kHz", 18}, {"33 kHz", 36}, {"24.4 kHz", 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundFile sound = Render("ultrasonic.wav", {{300, c.divisor}});
    EXPECT_LT(testing::RmsDbfs(sound.samples, 0,
                               static_cast<int64_t>(sound.samples.size())),
              -60);
    for (int16_t sample : sound.samples) {
      ASSERT_LE(std::abs(sample), 328);  // 1% of full scale
    }
  }
}

TEST(FileRender, NothingFoldsBackBelowTheNyquistFrequency) {
  struct Case {
    const char* name;
    uint16_t divisor;
  };
  // Divisor 150 is the highest note, whose fifth harmonic at 39.8 kHz
  // would fold back to 8.2 kHz; divisor 143 puts its third harmonic just
  // above 24 kHz, at 25.0 kHz, to fold back to 23.0 kHz; the others put many
  // harmonics beyond 24 kHz.
  const Case cases[] = {
      {"7954 Hz", 150}, {"8344 Hz", 143}, {"5966 Hz", 200}, {"1762 Hz", 677}};
  constexpr size_t kCount = 32768;
  const double bin_hz = 48000.0 / kCount;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundFile sound = Render("spectrum.wav", {{700, c.divisor}});
    const auto spectrum =
        testing::Spectrum(sound.samples, kRunStart + 4800, kCount);
    const double f0 = ExpectedHz(c.divisor);
    const double f0_bin = f0 / bin_hz;
    double fundamental = 0;
    for (auto b = static_cast<size_t>(f0_bin) - 3;
         b <= static_cast<size_t>(f0_bin) + 4; ++b) {
      fundamental = std::max(fundamental, spectrum[b]);
    }
    // Everything away from the harmonics (and from DC: a stretch of whole
    // cycles plus a part has a mean) stays 50 dB below the fundamental.
    double worst_db = -400;
    double worst_hz = 0;
    for (size_t b = 0; b < spectrum.size(); ++b) {
      const double harmonic = std::round(b / f0_bin);
      if (std::abs(static_cast<double>(b) - harmonic * f0_bin) <= 8) {
        continue;
      }
      const double db = 20 * std::log10(spectrum[b] / fundamental + 1e-30);
      if (db > worst_db) {
        worst_db = db;
        worst_hz = static_cast<double>(b) * bin_hz;
      }
    }
    SCOPED_TRACE(worst_hz);
    EXPECT_LT(worst_db, -50);
  }
}

TEST(FileRender, GateSwitchesAroundSilentEventsMakeNoClick) {
  // The gate goes on with a rest and off after a gap.
  const std::vector<Event> events = {
      {40, kSilence}, {100, 2281}, {40, kSilence}};
  const SoundFile sound = Render("clicks.wav", events);
  const auto starts = EventStarts(events);
  const auto quiet_from_to = [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      SCOPED_TRACE(i);
      ASSERT_LE(std::abs(sound.samples[static_cast<size_t>(i)]), 328);
    }
  };
  // From the start of the file, through the gate going on, to where the
  // tone's first step begins to reach.
  quiet_from_to(0, starts[1] - 16);
  // The gate going off and the end of the file.
  quiet_from_to(starts[3] - 200, static_cast<int64_t>(sound.samples.size()));
}

TEST(FileRender, PitchChangesKeepTheWaveGoing) {
  // Divisor 8192 stays high for 4096 clocks (two ticks), then low for two.
  // A change to 1000 after one tick comes in the middle of the high half,
  // after three in the middle of the low half; either way 250 clocks (about
  // 10 samples) of that half remain, and a wave that started afresh would
  // go high instead.
  struct Case {
    const char* name;
    uint16_t ticks_before;
    bool high;
  };
  const Case cases[] = {{"in the high half", 1, true},
                        {"in the low half", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Event> events = {
        {c.ticks_before, 8192}, {3, 1000}, {2, kSilence}};
    const SoundFile sound = Render("phase.wav", events);
    const int64_t change = EventStarts(events)[1];
    for (int64_t s = change - 3; s <= change + 3; ++s) {
      SCOPED_TRACE(s - change);
      const int16_t sample = sound.samples[static_cast<size_t>(s)];
      if (c.high) {
        EXPECT_GT(sample, kLevel / 2);
      } else {
        EXPECT_LT(sample, -kLevel / 2);
      }
    }
  }
}

// Tones that stop at any phase of their wave, low notes among them: from
// 1 ms after the stop the output is exactly 0, both where a gap follows
// (the silence divisor) and where the gate closes at the end of the run.
TEST(FileRender, ToneStoppingAtAnyPhaseIsExactlySilentFrom1msOn) {
  const uint16_t divisors[] = {18356, 9108, 4554, 2281, 1193, 677, 150};
  // Tick counts whose 2048 clocks each leave the waves above at scattered
  // phases.
  const uint16_t lengths[] = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31};
  for (uint16_t divisor : divisors) {
    SCOPED_TRACE(divisor);
    std::vector<Event> events;
    for (uint16_t ticks : lengths) {
      events.push_back({ticks, divisor});
      events.push_back({18, kSilence});
    }
    const SoundFile sound = Render("stops.wav", events);
    const auto starts = EventStarts(events);
    for (size_t i = 1; i < events.size(); i += 2) {
      SCOPED_TRACE(i);
      // Up to where the next tone's first step begins to reach.
      const int64_t from = starts[i] + 48;
      const int64_t to = i + 1 < events.size()
                             ? starts[i + 1] - 16
                             : static_cast<int64_t>(sound.samples.size());
      EXPECT_LT(testing::RmsDbfs(sound.samples, from, to), -90);
      EXPECT_EQ(std::count(sound.samples.begin() + from,
                           sound.samples.begin() + to, int16_t{0}),
                to - from);
    }
  }
}

TEST(FileRender, GateClosingAtAnyPhaseIsExactlySilentFrom1msOn) {
  // Runs of one tone each, the gate closing at the tick after it; a silent
  // run after each keeps the file going.
  const uint16_t divisors[] = {18356, 4554, 1193, 150};
  const uint16_t lengths[] = {1, 3, 7, 13, 19};
  for (uint16_t divisor : divisors) {
    SCOPED_TRACE(divisor);
    const std::string path = testing::TempPath("gate.wav");
    std::vector<int64_t> stops;
    {
      std::string reason;
      auto backend = OpenFileBackend(path, nullptr, &reason);
      ASSERT_NE(backend, nullptr) << reason;
      int64_t run_start = kRunStart;
      for (uint16_t ticks : lengths) {
        testing::EventPlayer tone(*backend, {{ticks, divisor}});
        tone.Start();
        tone.WaitForEnd();
        stops.push_back(run_start + TickSample(ticks));
        testing::EventPlayer rest(*backend, {{40, kSilence}});
        rest.Start();
        rest.WaitForEnd();
        run_start = stops.back() + TickSample(40);
      }
    }
    const auto samples = testing::ReadSoundFile(path).samples;
    std::remove(path.c_str());
    for (size_t i = 0; i < stops.size(); ++i) {
      SCOPED_TRACE(i);
      const int64_t from = stops[i] + 48;
      const int64_t to = std::min<int64_t>(
          stops[i] + TickSample(40) - 16, static_cast<int64_t>(samples.size()));
      ASSERT_LT(from, to);
      // The tone sounded up to the stop...
      const auto by_size = [](int16_t a, int16_t b) {
        return std::abs(a) < std::abs(b);
      };
      const int16_t loudest =
          *std::max_element(samples.begin() + stops[i] - 40,
                            samples.begin() + stops[i] - 16, by_size);
      EXPECT_GT(std::abs(loudest), kLevel / 2);
      // ...and nothing after it.
      EXPECT_EQ(
          std::count(samples.begin() + from, samples.begin() + to, int16_t{0}),
          to - from);
    }
  }
}

// A sustained low tone keeps flat tops: away from its edges each half-cycle
// holds its level to within 2% of it.
TEST(FileRender, SustainedLowToneKeepsFlatPlateaus) {
  const SoundFile sound = Render("plateaus.wav", {{600, 18356}});
  const auto& samples = sound.samples;
  // Half-cycles of 65 Hz last 367 samples; look inside each, 40 samples
  // clear of either edge, from the first full one to the last.
  size_t plateaus = 0;
  size_t begin = static_cast<size_t>(kRunStart) + 20;
  for (size_t i = begin + 1; i < samples.size(); ++i) {
    const bool edge = (samples[i - 1] >= 0) != (samples[i] >= 0);
    if (!edge) {
      continue;
    }
    if (i - begin > 300 && begin > static_cast<size_t>(kRunStart) + 20) {
      const auto [low, high] = std::minmax_element(
          samples.begin() + static_cast<std::ptrdiff_t>(begin + 40),
          samples.begin() + static_cast<std::ptrdiff_t>(i - 40));
      SCOPED_TRACE(begin);
      EXPECT_LT(*high - *low, 0.02 * kLevel);
      EXPECT_NEAR(std::abs(*low), kLevel, 0.02 * kLevel);
      ++plateaus;
    }
    begin = i;
  }
  // 600 ticks of 65 Hz: about 67 cycles.
  EXPECT_GE(plateaus, 130u);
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
