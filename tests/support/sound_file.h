// The tests' one reader of sound files (through libsndfile): what a render
// or a recording holds, sample for sample, with its rate, channels and
// format.
#ifndef ZORVELIN_TESTS_SUPPORT_SOUND_FILE_H_
#define ZORVELIN_TESTS_SUPPORT_SOUND_FILE_H_

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvelin::testing {

struct SoundFile {
  int sample_rate_hz = 0;
  int channels = 0;
  int format = 0;
  std::vector<int16_t> samples;  // interleaved, 16-bit
};

// Throws std::runtime_error when the file cannot be read.
inline SoundFile ReadSoundFile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path + ": " +
                             sf_strerror(nullptr));
  }
  SoundFile sound{info.samplerate, info.channels, info.format, {}};
  sound.samples.resize(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t read =
      sf_read_short(file, sound.samples.data(),
                    static_cast<sf_count_t>(sound.samples.size()));
  sf_close(file);
  sound.samples.resize(static_cast<size_t>(read));
  return sound;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_SOUND_FILE_H_
