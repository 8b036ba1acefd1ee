// Reading rendered sound back for tests: sound files through libsndfile, the
// raw samples SDL's disk driver writes, and the stretches of tone between
// silences with the frequency of each tone in them.
#ifndef ZORVELIN_TESTS_E2E_WAV_ANALYSIS_H_
#define ZORVELIN_TESTS_E2E_WAV_ANALYSIS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvelin::testing {

inline constexpr double kClockHz = 1193180.0;
inline constexpr double kTickSeconds = 2048.0 / kClockHz;

struct Wav {
  int rate_hz = 0;
  std::vector<double> samples;  // -1 to 1
};

// A sound file; an empty Wav (rate 0) and a test failure when unreadable.
Wav ReadWav(const std::string& path);
// Signed 16-bit mono samples, low byte first, as SDL's disk driver writes
// them, as -1 to 1.
std::vector<double> RawSamples(const std::string& bytes);
// The same read from a file, at `rate_hz`.
Wav ReadRaw16(const std::string& path, int rate_hz);
// The index of the first sample at or after `from` louder than `level`, or
// samples.size() when there is none.
std::size_t FirstLoud(const std::vector<double>& samples, std::size_t from,
                      double level);

// A tone inside a region: where it starts and ends (in frames, between
// rising zero crossings) and its frequency.
struct Tone {
  double start_frame = 0;
  double end_frame = 0;
  double freq_hz = 0;
};

// A stretch of sound between silences.
struct Region {
  std::size_t start_frame = 0;
  std::size_t end_frame = 0;  // one past the last loud frame
  std::vector<Tone> tones;
};

// A square wave stays near its full level except during its edges, and a rest
// or gap sounds the 66 kHz silence divisor, which renders as nothing; so a
// region is a run of loud samples with no quiet stretch longer than half a
// millisecond. Tones are split where the wave's period changes.
std::vector<Region> FindRegions(const Wav& wav);

// The frame at which tick `ticks` of a run begins at `rate_hz`, exactly.
inline double TicksToFrames(double ticks, int rate_hz) {
  return ticks * kTickSeconds * rate_hz;
}

// What the speaker really plays for a note of `freq_hz`: the timer counts
// 1193180 div f clock periods per cycle.
inline double SoundedHz(int freq_hz) {
  int divisor = static_cast<int>(kClockHz) / freq_hz;
  return kClockHz / divisor;
}

// The root mean square of samples [begin, end).
double Rms(const Wav& wav, std::size_t begin, std::size_t end);

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_WAV_ANALYSIS_H_
