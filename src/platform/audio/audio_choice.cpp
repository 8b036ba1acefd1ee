#include "platform/audio/audio_choice.h"

#include <string_view>

#include "platform/audio/timeline_backend.h"

namespace zorvelin {
namespace {

constexpr std::string_view kFilePrefix = "file:";

void SaySilent(std::FILE* diagnostics, const char* what,
               const std::string& detail) {
  if (diagnostics != nullptr) {
    std::fprintf(diagnostics, "zorvelin: %s (%s); playing silently\n", what,
                 detail.c_str());
    std::fflush(diagnostics);
  }
}

OpenedBackend Silence() { return {OpenSilentBackend(), true}; }

// One overload per output.
struct Opener {
  std::FILE* diagnostics;
  const BackendMakers& makers;
  std::string_view title;

  OpenedBackend operator()(const DeviceOutput&) const {
    std::string reason;
    if (auto device = makers.open_device(diagnostics, &reason)) {
      return {std::move(device)};
    }
    SaySilent(diagnostics, "no audio device", reason);
    return Silence();
  }
  OpenedBackend operator()(const SilentOutput&) const {
    return {OpenSilentBackend()};
  }
  OpenedBackend operator()(const FileOutput& file) const {
    std::string reason;
    // What the speaker did needs no sound library: no module to load.
    if (auto render = IsTimelineName(file.path)
                          ? OpenTimelineBackend(file.path, title, &reason)
                          : makers.open_file(file.path, diagnostics, &reason)) {
      return {std::move(render)};
    }
    if (diagnostics != nullptr) {
      std::fprintf(diagnostics, "zorvelin: cannot render to %s (%s)\n",
                   file.path.c_str(), reason.c_str());
      std::fflush(diagnostics);
    }
    return {};
  }
  OpenedBackend operator()(const UnknownOutput& unknown) const {
    SaySilent(diagnostics, "ZORVELIN_AUDIO is not auto, none or file:PATH",
              "it is \"" + unknown.value + "\"");
    return Silence();
  }
};

}  // namespace

AudioChoice ParseAudioChoice(const char* zorvelin_audio) {
  if (zorvelin_audio == nullptr) {
    return DeviceOutput{};
  }
  const std::string_view value = zorvelin_audio;
  if (value == "auto") {
    return DeviceOutput{};
  }
  if (value == "none") {
    return SilentOutput{};
  }
  if (value.starts_with(kFilePrefix)) {
    return FileOutput{std::string(value.substr(kFilePrefix.size()))};
  }
  return UnknownOutput{std::string(value)};
}

OpenedBackend OpenChosenBackend(const AudioChoice& choice,
                                std::FILE* diagnostics,
                                const BackendMakers& makers,
                                std::string_view title) {
  return std::visit(Opener{diagnostics, makers, title}, choice);
}

}  // namespace zorvelin
