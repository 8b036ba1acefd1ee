// What a speaker model is, as ZORVELIN_SPEAKER names it: its filter stages
// and where its figures come from. One file per model defines its row; the
// table in speaker_choice.cpp lists them.
#ifndef ZORVELIN_PLATFORM_AUDIO_SPEAKER_MODELS_SPEAKER_MODEL_ROW_H_
#define ZORVELIN_PLATFORM_AUDIO_SPEAKER_MODELS_SPEAKER_MODEL_ROW_H_

#include <span>
#include <string_view>

namespace zorvelin {

enum class FilterKind {
  kHighPass,   // Butterworth of `order`, -3 dB at `hz`
  kLowPass,    // Butterworth of `order`, -3 dB at `hz`
  kResonance,  // second-order band-pass peaking at `hz` with quality `q`
};

// Every stage is designed as its analog prototype through the bilinear
// transform at 48000 Hz, prewarped at its corner (at its centre for a
// resonance).
struct FilterStage {
  FilterKind kind;
  int order;
  double hz;
  double q;  // a resonance's only
};

struct SpeakerModelRow {
  std::string_view name;
  // What it is, as both --help texts and the manual pages say it.
  std::string_view help;
  std::span<const FilterStage> stages;  // none: the ideal wave
  // Values (in lower case) that mean this model.
  std::span<const std::string_view> meant_by;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SPEAKER_MODELS_SPEAKER_MODEL_ROW_H_
