// The speaker's ideal square wave, band-limited and exact: the reference
// that every other model is heard against, and what the timing tests and
// the byte-exact renders rest on.
#include "platform/audio/speaker_models/speaker_model_row.h"

namespace zorvelin {

namespace {
constexpr std::string_view kMeantBy[] = {"exact", "square", "default", "off"};
}  // namespace

extern const SpeakerModelRow kIdealSpeaker{
    "ideal", "the exact square wave, the default", {}, kMeantBy};

}  // namespace zorvelin
