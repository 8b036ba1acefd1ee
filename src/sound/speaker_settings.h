// What every sound output is told about the speaker, read once before the
// tune: its level and the model of the speaker that turns the ideal wave
// into what the ear hears. Plain data, so that the core's sample timer runs
// a model that the Linux layer designed.
#ifndef ZORVELIN_SOUND_SPEAKER_SETTINGS_H_
#define ZORVELIN_SOUND_SPEAKER_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zorvelin {

// One second-order section of a filter, normalised so that a0 is 1:
// y = b0 x + b1 x' + b2 x'' - a1 y' - a2 y''. A first-order section has b2
// and a2 at 0.
struct FilterSection {
  double b0;
  double b1;
  double b2;
  double a1;
  double a2;
};

// A speaker model as it runs: the ideal wave (no sections) or the ideal wave
// through its sections, scaled by `gain` so that a typical song is as loud
// as the ideal one.
struct SpeakerModel {
  std::string name;
  std::vector<FilterSection> sections;
  double gain;
  // After the ideal wave has fallen silent, the samples within which the
  // output falls below half a least significant bit and stays there: the
  // end of a file and the drain of a device wait this much longer.
  int64_t ring_samples;
  // How much later a note's start is heard than in the ideal wave, in
  // samples (the filter's group delay where it passes most).
  int64_t delay_samples;
};

// The speaker's ideal square wave, exactly as it is synthesised.
inline SpeakerModel IdealSpeakerModel() { return {"ideal", {}, 1.0, 0, 0}; }

struct SpeakerSettings {
  // 1 is the full level, 0 silence: scales every model alike.
  double level;
  SpeakerModel model;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SPEAKER_SETTINGS_H_
