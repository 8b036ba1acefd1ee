// The speaker synthesis rendered in memory on simulated time: the pitch and
// level of each tone, silence where it must be exact, no aliasing, no click
// at the gate, a wave that keeps its phase through a change of pitch; and on
// its own: samples that do not depend on how they are taken, and where the
// output turns to exact silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "sound/event_render.h"
#include "sound/sample_timer.h"
#include "sound/speaker_synth.h"
#include "support/sample_analysis.h"
#include "support/sample_render.h"
#include "support/sound_events.h"

namespace zorvelin {
namespace {

using testing::Event;
using testing::EventStarts;
using testing::ExpectedHz;
using testing::kBoundaryEvents;
using testing::kLevel;
using testing::kRunStart;
using testing::kSilence;
using testing::Render;
using testing::Rendered;

TEST(SpeakerSynth, EachToneSoundsAtTheTimersFrequencyAndLevel) {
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
  const Rendered sound = Render(events);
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

TEST(SpeakerSynth, RestsAndGapsAreSilent) {
  // Tones ending on whole periods, and tones ending anywhere in a cycle.
  const std::vector<Event> ordinary = {
      {20, kSilence}, {5, 2281}, {18, kSilence}, {9, 18356}, {3, kSilence},
      {13, 4554},     {7, 1193}, {30, kSilence}, {2, 150},   {12, kSilence},
      {11, 9108},     {1, 677},  {25, kSilence}};
  for (const auto* events : {&kBoundaryEvents, &ordinary}) {
    const Rendered sound = Render(*events);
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

TEST(SpeakerSynth, DivisorsAbove24kHzAreSilent) {
  struct Case {
    const char* name;
    uint16_t divisor;
  };
  // 18 is the silence divisor, 36 the highest pitch QueueTone accepts, 49
  // the last divisor above 24 kHz (and odd, so its wave has a mean).
  const Case cases[] = {{"66 kHz", 18}, {"33 kHz", 36}, {"24.4 kHz", 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered sound = Render({{300, c.divisor}});
    EXPECT_LT(testing::RmsDbfs(sound.samples, 0,
                               static_cast<int64_t>(sound.samples.size())),
              -60);
    for (int16_t sample : sound.samples) {
      ASSERT_LE(std::abs(sample), 328);  // 1% of full scale
    }
  }
}

TEST(SpeakerSynth, NothingFoldsBackBelowTheNyquistFrequency) {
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
    const Rendered sound = Render({{700, c.divisor}});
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

TEST(SpeakerSynth, GateSwitchesAroundSilentEventsMakeNoClick) {
  // The gate goes on with a rest and off after a gap.
  const std::vector<Event> events = {
      {40, kSilence}, {100, 2281}, {40, kSilence}};
  const Rendered sound = Render(events);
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

TEST(SpeakerSynth, PitchChangesKeepTheWaveGoing) {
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
    const Rendered sound = Render(events);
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
TEST(SpeakerSynth, ToneStoppingAtAnyPhaseIsExactlySilentFrom1msOn) {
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
    const Rendered sound = Render(events);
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

TEST(SpeakerSynth, GateClosingAtAnyPhaseIsExactlySilentFrom1msOn) {
  // Runs of one tone each, the gate closing at the tick after it; a silent
  // run after each keeps the stream going.
  const uint16_t divisors[] = {18356, 4554, 1193, 150};
  const uint16_t lengths[] = {1, 3, 7, 13, 19};
  for (uint16_t divisor : divisors) {
    SCOPED_TRACE(divisor);
    testing::SampleRender render;
    std::vector<int64_t> stops;
    int64_t run_start = kRunStart;
    for (uint16_t ticks : lengths) {
      testing::EventPlayer tone(render, {{ticks, divisor}});
      tone.Start();
      tone.WaitForEnd();
      stops.push_back(run_start + TickSample(ticks));
      testing::EventPlayer rest(render, {{40, kSilence}});
      rest.Start();
      rest.WaitForEnd();
      run_start = stops.back() + TickSample(40);
    }
    const auto samples = render.Finish();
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
TEST(SpeakerSynth, SustainedLowToneKeepsFlatPlateaus) {
  const Rendered sound = Render({{600, 18356}});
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

// A tune of pitch changes, gate switches and rests, played on `synth` up
// to sample `end`; the samples are taken by `take`, given the sample count
// that is final.
template <typename Take>
void PlayTune(SpeakerSynth& synth, int64_t end, Take take) {
  struct Change {
    int64_t at;
    int what;  // 0 gate off, 1 gate on, 2 square-wave mode, else a divisor
  };
  const Change changes[] = {
      {100, 2},     {100, 1193}, {100, 1},   {900, 4554},   {2000, 150},
      {2600, 0},    {3000, 1},   {3001, 75}, {3500, 18},    {4000, 2},
      {4100, 2711}, {6000, 0},   {6040, 1},  {6041, 18356}, {9000, 0},
  };
  for (const Change& change : changes) {
    synth.AdvanceTo(change.at);
    take(synth.final_frames());
    if (change.what == 0 || change.what == 1) {
      synth.SetGate(change.what == 1);
    } else if (change.what == 2) {
      synth.SetSquareWaveMode();
    } else {
      synth.SetDivisor(static_cast<uint16_t>(change.what));
    }
  }
  synth.AdvanceTo(end);
  take(synth.final_frames());
}

TEST(SpeakerSynth, SamplesDoNotDependOnHowTheyAreTaken) {
  constexpr int64_t kEnd = 12000;
  SpeakerSynth whole;
  std::vector<int16_t> at_once;
  PlayTune(whole, kEnd, [&](int64_t frames) {
    const size_t from = at_once.size();
    at_once.resize(from + static_cast<size_t>(frames));
    whole.Take(at_once.data() + from, static_cast<size_t>(frames));
  });
  ASSERT_GT(at_once.size(), 11000u);

  // Blocks of 1 to 700 samples, across every boundary of the tune.
  std::mt19937 random(7);
  SpeakerSynth pieces;
  std::vector<int16_t> in_pieces;
  PlayTune(pieces, kEnd, [&](int64_t frames) {
    while (frames > 0) {
      const int64_t block = std::min<int64_t>(
          frames, std::uniform_int_distribution<int64_t>(1, 700)(random));
      const size_t from = in_pieces.size();
      in_pieces.resize(from + static_cast<size_t>(block));
      pieces.Take(in_pieces.data() + from, static_cast<size_t>(block));
      frames -= block;
    }
  });
  EXPECT_EQ(in_pieces, at_once);
}

// A tone stopped at any point: the output is exact silence from
// silent_from() on, which lies 17 samples past the sample of the stop (the
// step reaches 16 samples after it); while the wave sounds it is the cursor.
TEST(SpeakerSynth, SilentFromIsWhereTheLastStepEnds) {
  struct Case {
    uint16_t divisor;
    int64_t stop;
  };
  const Case cases[] = {{1193, 1000}, {1193, 1013}, {150, 777}, {18356, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    SpeakerSynth synth;
    synth.SetSquareWaveMode();
    synth.SetDivisor(c.divisor);
    synth.SetGate(true);
    synth.AdvanceTo(c.stop);
    EXPECT_EQ(synth.silent_from(), c.stop);
    synth.SetGate(false);
    EXPECT_EQ(synth.silent_from(), c.stop + 17);
    synth.AdvanceTo(c.stop + 400);
    std::vector<int16_t> samples(static_cast<size_t>(synth.final_frames()));
    synth.Take(samples.data(), samples.size());
    // The tone sounded just before the stop, and nothing from silent_from.
    int loudest = 0;
    for (int64_t n = c.stop - 40; n < c.stop - 16; ++n) {
      loudest = std::max(loudest, std::abs(int{samples[n]}));
    }
    EXPECT_GT(loudest, 4000);
    for (int64_t n = c.stop + 17; n < static_cast<int64_t>(samples.size());
         ++n) {
      ASSERT_EQ(samples[n], 0) << n;
    }
    // Taking more silence does not move it.
    EXPECT_EQ(synth.silent_from(), c.stop + 17);
  }
}

}  // namespace
}  // namespace zorvelin
