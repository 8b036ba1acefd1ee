// ZORVELIN_SPEAKER, read once into the speaker model it names: ideal (the
// default), one of the models of the table, or a chain of Butterworth
// filters of the user's own; and the design of a model's filters.
#ifndef ZORVELIN_PLATFORM_AUDIO_SPEAKER_CHOICE_H_
#define ZORVELIN_PLATFORM_AUDIO_SPEAKER_CHOICE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/speaker_models/speaker_model_row.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

// Every model ZORVELIN_SPEAKER names, the default first.
std::span<const SpeakerModelRow* const> SpeakerModels();

// The custom chain's form, as its help line gives it.
inline constexpr std::string_view kChainForm = "hpf:ORDER:HZ,lpf:ORDER:HZ";
inline constexpr int kLowestOrder = 1;
inline constexpr int kHighestOrder = 16;
inline constexpr double kLowestCorner = 10.0;
inline constexpr double kHighestCorner = 20000.0;

// The stages of `value` as a chain of hpf:ORDER:HZ and lpf:ORDER:HZ joined
// by commas, or nothing when it is not one.
std::optional<std::vector<FilterStage>> ParseFilterChain(
    std::string_view value);

// The model that `zorvelin_speaker` (null or empty: unset, the ideal model)
// names, designed; nothing for any other value.
std::optional<SpeakerModel> SpeakerModelFrom(const char* zorvelin_speaker);
// The one line, without "zorvelin: " and line end, that refuses such a
// value: the values taken, and the nearest one.
std::string SpeakerRefusal(std::string_view zorvelin_speaker);

// Designs `stages` (liquid-dsp's Butterworth designs, as second-order
// sections) into the model that runs them, scaled to the ideal model's
// loudness, with its ring and delay worked out from its response.
SpeakerModel DesignSpeakerModel(std::string name,
                                std::span<const FilterStage> stages);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SPEAKER_CHOICE_H_
