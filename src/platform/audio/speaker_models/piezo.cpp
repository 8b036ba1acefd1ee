// A piezo beeper as on many laptop and later boards: a ceramic disc that
// sounds loud only near its resonance. Such transducers are sold with a
// resonance between 2 and 4 kHz; 2.5 kHz with a quality of 10 is a common
// mid-range part, not a measurement of one board.
#include "platform/audio/speaker_models/speaker_model_row.h"

namespace zorvelin {

namespace {
constexpr FilterStage kStages[] = {
    {FilterKind::kResonance, 2, 2500.0, 10.0},
};
constexpr std::string_view kMeantBy[] = {"piezzo", "buzzer", "beeper",
                                         "laptop"};
}  // namespace

extern const SpeakerModelRow kPiezoSpeaker{
    "piezo", "a piezo beeper, a resonance at 2.5 kHz with Q 10", kStages,
    kMeantBy};

}  // namespace zorvelin
