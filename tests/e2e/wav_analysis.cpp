/*
 * Turns 16-bit sound into samples from -1 to 1 and measures them. ReadWav and ReadRaw16 produce a
 * Wav; FindRegions cuts it into loud stretches and then, in a second pass, splits each into tones
 * by the spacing of its rising zero crossings. Rms and FirstLoud work on the samples directly.
 */
#include "wav_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "run_program.h"
#include "support/sound_file.h"

namespace zorvelin::testing {

Wav ReadWav(const std::string& path) {
  Wav wav;
  try {
    const SoundFile sound = ReadSoundFile(path);
    EXPECT_EQ(sound.channels, 1);
    wav.rate_hz = sound.sample_rate_hz;
    wav.samples.reserve(sound.samples.size());
    for (int16_t sample : sound.samples) {
      // -32768 maps to exactly -1, while 32767 stays just below 1.
      wav.samples.push_back(sample / 32768.0);
    }
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << error.what();
  }
  return wav;
}

std::vector<double> RawSamples(const std::string& bytes) {
  // An odd last byte is dropped.
  std::vector<double> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<uint8_t>(bytes[2 * i]);
    const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
    // Bytes 00 C0 give 0xC000, which is -16384 as a signed value, so -0.5.
    samples[i] = static_cast<int16_t>(low | (high << 8)) / 32768.0;
  }
  return samples;
}

Wav ReadRaw16(const std::string& path, int rate_hz) {
  return Wav{rate_hz, RawSamples(ReadFile(path))};
}

std::size_t FirstLoud(const std::vector<double>& samples, std::size_t from,
                      double level) {
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > level) {
      return i;
    }
  }
  return samples.size();
}

std::vector<Region> FindRegions(const Wav& wav) {
  double peak = 0;
  for (double sample : wav.samples) {
    peak = std::max(peak, std::abs(sample));
  }
  // In pure silence the threshold is 0 and no sample exceeds it, so there are no regions.
  const double threshold = 0.25 * peak;
  // At 48 kHz this is 24 frames.
  const auto bridge_frames = static_cast<std::size_t>(wav.rate_hz / 2000);
  std::vector<Region> regions;
  bool inside = false;
  std::size_t last_loud = 0;
  for (std::size_t i = 0; i < wav.samples.size(); ++i) {
    if (std::abs(wav.samples[i]) <= threshold) {
      continue;
    }
    if (!inside || i - last_loud > bridge_frames) {
      if (inside) {
        regions.back().end_frame = last_loud + 1;
      }
      // The end is provisional until the next region starts or the loop finishes.
      regions.push_back(Region{i, i, {}});
      inside = true;
    }
    last_loud = i;
  }
  if (inside) {
    regions.back().end_frame = last_loud + 1;
  }

  // Rising zero crossings, interpolated between samples, with hysteresis so
  // that ripple near zero counts once.
  for (Region& region : regions) {
    std::vector<double> rising;
    bool armed = false;
    for (std::size_t i = region.start_frame + 1; i < region.end_frame; ++i) {
      double before = wav.samples[i - 1];
      double now = wav.samples[i];
      if (now < -threshold) {
        armed = true;
      }
      if (armed && before < 0 && now >= 0) {
        // Samples of -0.2 and then 0.6 put the crossing 0.25 of a frame past the first.
        rising.push_back(static_cast<double>(i - 1) + before / (before - now));
        armed = false;
      }
    }
    std::size_t first = 0;
    // Runs one step past the last crossing to close the final tone.
    for (std::size_t i = 1; i <= rising.size(); ++i) {
      bool split = i == rising.size();
      if (!split && i >= first + 2) {
        double period = rising[i] - rising[i - 1];
        double previous = rising[i - 1] - rising[i - 2];
        split = std::abs(period - previous) > 0.03 * previous;
      }
      if (split) {
        // Fewer than three crossings, or two periods, are not reported as a tone.
        if (i - first >= 3) {
          double span = rising[i - 1] - rising[first];
          // Ten periods over 480 frames at 48 kHz give 1000 Hz.
          region.tones.push_back(
              Tone{rising[first], rising[i - 1],
                   static_cast<double>(i - 1 - first) * wav.rate_hz / span});
        }
        // The interval that spans the change belongs to neither tone.
        first = i;
      }
    }
  }
  return regions;
}

double Rms(const Wav& wav, std::size_t begin, std::size_t end) {
  // The end is clamped first, and an empty range returns 0 instead of dividing by zero.
  end = std::min(end, wav.samples.size());
  if (begin >= end) {
    return 0;
  }
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    sum += wav.samples[i] * wav.samples[i];
  }
  return std::sqrt(sum / static_cast<double>(end - begin));
}

}  // namespace zorvelin::testing
