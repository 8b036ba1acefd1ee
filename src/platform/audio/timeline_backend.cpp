#include "platform/audio/timeline_backend.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/render_target.h"
#include "platform/audio/speaker_choice.h"
#include "sound/boot_tune_writer.h"
#include "sound/html_writer.h"
#include "sound/json_writer.h"
#include "sound/midi_writer.h"
#include "sound/svg_writer.h"
#include "sound/timeline.h"

namespace zorvelin {

namespace {

// One of the forms of a render of what was played: its fixed first bytes
// and the whole file, made from the speaker's timeline or, for the score,
// from the notes as written.
struct TimelineFormat {
  std::string_view (*start)();
  std::string (*write)(const Timeline&, std::string_view title);
  std::string (*write_score)(const std::vector<PlayedSound>&,
                             std::string_view title) = nullptr;
  // The page that plays the song through the speaker models.
  std::string (*write_page)(const Timeline&, std::string_view title,
                            const SpeakerModel& chosen,
                            std::span<const SpeakerModel> named) = nullptr;
};

}  // namespace

// The PC speaker backend's Hz for a divisor (speaker_backend.h, which is not
// included beside the timeline's header: both name the silence bound).
uint16_t SpeakerToneHz(uint16_t divisor);

namespace {

// The boot tune's pitches are those the PC speaker backend would sound.
std::string BootTuneFile(const Timeline& timeline, std::string_view) {
  return BootTune(timeline, &SpeakerToneHz);
}

const TimelineFormat* FormatFor(const std::string& path) {
  static constexpr TimelineFormat kMidi{&MidiFileStart, nullptr, &MidiFile};
  static constexpr TimelineFormat kSvg{&PianoRollStart, &PianoRoll};
  static constexpr TimelineFormat kJson{&TimelineJsonStart, &TimelineJson};
  static constexpr TimelineFormat kBootTune{&BootTuneStart, &BootTuneFile};
  static constexpr TimelineFormat kHtml{
      .start = &SongPageStart, .write = nullptr, .write_page = &SongPage};
  const std::string extension = RenderExtension(path);
  if (extension == "mid") {
    return &kMidi;
  }
  if (extension == "grub") {
    return &kBootTune;
  }
  if (extension == "svg") {
    return &kSvg;
  }
  if (extension == "json") {
    return &kJson;
  }
  if (extension == "html") {
    return &kHtml;
  }
  return nullptr;
}

class TimelineBackend final : public SoundBackend, public MusicObserver {
 public:
  TimelineBackend(std::unique_ptr<RenderTarget> target,
                  const TimelineFormat& format, std::string title,
                  SpeakerModel chosen, std::vector<SpeakerModel> named)
      : target_(std::move(target)),
        format_(format),
        title_(std::move(title)),
        chosen_(std::move(chosen)),
        named_(std::move(named)) {}

  ~TimelineBackend() override {
    // A backend destroyed without an earlier Finish or Abandon is finished here, while its members
    // are still alive; the failure text has nowhere to go.
    std::string ignored;
    Finish(&ignored);
  }

  SpeakerPort& speaker() override { return recorder_; }
  TimerPort& timer() override { return recorder_; }
  bool Finish(std::string* failure) override {
    return ending_.Finish(
        [this] {
          const std::string file =
              format_.write_score != nullptr
                  ? format_.write_score(score_, title_)
              : format_.write_page != nullptr
                  ? format_.write_page(Recorded(), title_, chosen_, named_)
                  : format_.write(Recorded(), title_);
          const std::string_view start = format_.start();
          // The first bytes are on the disk already.
          target_->Write(file.data() + start.size(),
                         file.size() - start.size());
          return target_->Complete("");
        },
        failure);
  }

  void Abandon() override { ending_.Abandon(*target_); }
  bool Played() override { return Recorded().length_ticks > 0; }
  bool InPlace() override { return target_->InPlace(); }

  MusicObserver* music_observer() override { return this; }
  // Called on the run's thread, which also finishes the render.
  void Played(const PlayedSound& sound) override { score_.push_back(sound); }

 private:
  // The timeline, taken once the generator is gone.
  const Timeline& Recorded() {
    if (!recorded_) {
      recorded_ = recorder_.Take();
    }
    return *recorded_;
  }

  TimelineRecorder recorder_;
  std::optional<Timeline> recorded_;
  std::unique_ptr<RenderTarget> target_;
  const TimelineFormat& format_;
  std::string title_;
  SpeakerModel chosen_;
  std::vector<SpeakerModel> named_;  // the page's models to compare with
  std::vector<PlayedSound> score_;

  // Finishing and abandoning: whichever comes first decides.
  RenderEnding ending_;
};

}  // namespace

bool IsTimelineName(const std::string& path) {
  return FormatFor(path) != nullptr;
}

std::unique_ptr<SoundBackend> OpenTimelineBackend(
    const std::string& path, std::string_view title,
    const SpeakerSettings& speaker, std::string* reason) {
  const TimelineFormat* format = FormatFor(path);
  if (format == nullptr) {
    *reason = std::string("the name does not end in ") + kRenderExtensions;
    return nullptr;
  }
  // A page offers every named model beside the chosen one, designed as a
  // run would design them, before any file is made.
  std::vector<SpeakerModel> named;
  if (format->write_page != nullptr) {
    for (const SpeakerModelRow* row : SpeakerModels()) {
      named.push_back(
          row->stages.empty()
              ? IdealSpeakerModel()
              : DesignSpeakerModel(std::string(row->name), row->stages));
    }
  }
  std::unique_ptr<RenderTarget> target = RenderTarget::Open(path, true, reason);
  if (target == nullptr) {
    return nullptr;
  }
  const std::string_view start = format->start();
  target->Write(start.data(), start.size());
  if (target->error() != 0) {
    *reason = std::strerror(target->error());
    return nullptr;
  }
  return std::make_unique<TimelineBackend>(std::move(target), *format,
                                           std::string(title), speaker.model,
                                           std::move(named));
}

}  // namespace zorvelin
