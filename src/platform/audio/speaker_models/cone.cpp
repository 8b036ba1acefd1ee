// A PC's own small paper cone in its metal case: the bass is lost below the
// cone's size and the harsh top above its mass. The corners are those that
// the DOSBox Staging emulator publishes for its PC speaker filter (a
// third-order high-pass at 120 Hz and a third-order low-pass at 4300 Hz,
// both Butterworth), its model of a typical IBM PC/XT/AT speaker.
#include "platform/audio/speaker_models/speaker_model_row.h"

namespace zorvelin {

namespace {
constexpr FilterStage kStages[] = {
    {FilterKind::kHighPass, 3, 120.0, 0},
    {FilterKind::kLowPass, 3, 4300.0, 0},
};
constexpr std::string_view kMeantBy[] = {"pc", "paper", "speaker", "case"};
}  // namespace

extern const SpeakerModelRow kConeSpeaker{
    "cone", "a PC's small speaker in its case, 120 Hz to 4.3 kHz", kStages,
    kMeantBy};

}  // namespace zorvelin
