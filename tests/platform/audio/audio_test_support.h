// Test helpers for the audio backends: temporary paths, a backend's
// diagnostics, and rendering events to a sound file. The event player and
// the measures of samples are the sound tests' own (tests/support).
#ifndef ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_
#define ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/backends.h"
#include "sound/speaker_settings.h"
#include "support/sample_analysis.h"
#include "support/sound_events.h"
#include "support/sound_file.h"

namespace zorvelin::testing {

// The speaker as it is when no variable is set: ideal, at the full level.
inline SpeakerSettings IdealSpeaker() { return {1.0, IdealSpeakerModel()}; }

// Captures what is written to a FILE*, such as a backend's diagnostics.
struct Diagnostics {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ~Diagnostics() { std::free(text); }
  std::string Close() {
    std::fclose(stream);
    return std::string(text, size);
  }
};

// A fresh path in the test's temporary directory.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zorvelin-" +
         std::to_string(getpid()) + "-" + name;
}

// Renders `events` in simulated time to `path`; the first run starts at
// SpeakerSynth::kLeadIn.
inline void RenderToFile(const std::string& path,
                         const std::vector<Event>& events,
                         const SpeakerSettings& speaker = IdealSpeaker()) {
  std::string reason;
  auto backend = OpenFileBackend(path, nullptr, &reason, speaker);
  if (backend == nullptr) {
    throw std::runtime_error("cannot render to " + path + ": " + reason);
  }
  EventPlayer player(*backend, events);
  player.Start();
  player.WaitForEnd();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_PLATFORM_AUDIO_TEST_SUPPORT_H_
