#include "platform/audio/timeline_backend.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/audio/render_target.h"
#include "sound/html_writer.h"
#include "sound/json_writer.h"
#include "sound/midi_writer.h"
#include "sound/svg_writer.h"
#include "sound/timeline.h"

namespace zorvelin {

namespace {

// One of the forms of a timeline: its fixed first bytes and the
// whole file.
struct TimelineFormat {
  std::string_view (*start)();
  std::string (*write)(const Timeline&, std::string_view title);
};

const TimelineFormat* FormatFor(const std::string& path) {
  static constexpr TimelineFormat kMidi{&MidiFileStart, &MidiFile};
  static constexpr TimelineFormat kSvg{&PianoRollStart, &PianoRoll};
  static constexpr TimelineFormat kJson{&TimelineJsonStart, &TimelineJson};
  static constexpr TimelineFormat kHtml{&SongPageStart, &SongPage};
  const std::string extension = RenderExtension(path);
  if (extension == "mid") {
    return &kMidi;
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

class TimelineBackend final : public SoundBackend {
 public:
  TimelineBackend(std::unique_ptr<RenderTarget> target,
                  const TimelineFormat& format, std::string title)
      : target_(std::move(target)), format_(format), title_(std::move(title)) {}

  ~TimelineBackend() override {
    std::string ignored;
    Finish(&ignored);
  }

  SpeakerPort& speaker() override { return recorder_; }
  TimerPort& timer() override { return recorder_; }
  bool Finish(std::string* failure) override {
    return ending_.Finish(
        [this] {
          const std::string file = format_.write(recorder_.Take(), title_);
          const std::string_view start = format_.start();
          // The first bytes are on the disk already.
          target_->Write(file.data() + start.size(),
                         file.size() - start.size());
          return target_->Complete("");
        },
        failure);
  }

  void Abandon() override { ending_.Abandon(*target_); }

 private:
  TimelineRecorder recorder_;
  std::unique_ptr<RenderTarget> target_;
  const TimelineFormat& format_;
  std::string title_;

  // Finishing and abandoning: whichever comes first decides.
  RenderEnding ending_;
};

}  // namespace

bool IsTimelineName(const std::string& path) {
  return FormatFor(path) != nullptr;
}

std::unique_ptr<SoundBackend> OpenTimelineBackend(const std::string& path,
                                                  std::string_view title,
                                                  std::string* reason) {
  const TimelineFormat* format = FormatFor(path);
  if (format == nullptr) {
    *reason = std::string("the name does not end in ") + kRenderExtensions;
    return nullptr;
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
                                           std::string(title));
}

}  // namespace zorvelin
