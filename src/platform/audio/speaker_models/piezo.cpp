// A piezo beeper as on many laptop and later boards: a ceramic disc that
// sounds loud only near its resonance. Such transducers are sold with a
// resonance between 2 and 4 kHz; 2.5 kHz is a common mid-range part, not a
// measurement of one board. The quality of 4 is the highest that still
// leaves one gain making every example as loud as the ideal wave to within
// 1 LU: a sharper resonance favours a song by where its notes' harmonics
// happen to fall (at Q 10, from -0.9 to +1.9 LU over the examples).
#include "platform/audio/speaker_models/speaker_model_row.h"

namespace zorvelin {

namespace {
constexpr FilterStage kStages[] = {
    {FilterKind::kResonance, 2, 2500.0, 4.0},
};
constexpr std::string_view kMeantBy[] = {"piezzo", "buzzer", "beeper",
                                         "laptop"};
}  // namespace

extern const SpeakerModelRow kPiezoSpeaker{
    "piezo", "a piezo beeper, a resonance at 2.5 kHz with Q 4", kStages,
    kMeantBy};

}  // namespace zorvelin
