#include <sndfile.h>

#include <cctype>
#include <string>
#include <vector>

#include "sound/sample_timer.h"
#include "platform/audio/sound_backend.h"

namespace zorvelin {

namespace {

// Simulated time: ticks run only when the generator waits, so the tune is
// rendered as fast as the CPU allows and the same, sample for sample, on
// every run.
class FileBackend final : public SoundBackend,
                          public SpeakerPort,
                          public TimerPort {
 public:
  FileBackend(SNDFILE* file, std::string path, std::FILE* diagnostics)
      : file_(file), path_(std::move(path)), diagnostics_(diagnostics) {}

  ~FileBackend() override {
    {
      std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
      // The last change to the speaker rings out over the next samples.
      SpeakerSynth& synth = timer_.synth();
      const int64_t end = synth.cursor() + SpeakerSynth::kLookahead + 1;
      synth.AdvanceTo(end + SpeakerSynth::kLookahead);
      Write(static_cast<size_t>(end - synth.taken()));
    }
    sf_close(file_);
  }

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return *this; }
  std::string_view kind() const override { return "file"; }

  void SetGate(bool on) override { timer_.synth().SetGate(on); }
  void SetSquareWaveMode() override { timer_.synth().SetSquareWaveMode(); }
  void SetDivisor(uint16_t divisor) override {
    timer_.synth().SetDivisor(divisor);
  }

  std::mutex& InterruptLock() override { return interrupt_lock_; }
  void InstallTickSource(TickHandler& handler) override {
    timer_.Install(handler);
  }
  void RemoveTickSource() override { timer_.Remove(); }
  bool TicksOnlyWhileWaiting() const override { return true; }
  void RunTick() override {
    std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
    timer_.RunNextTick();
    if (timer_.synth().final_frames() >= kChunkFrames) {
      Write(kChunkFrames);
    }
  }

 private:
  static constexpr int64_t kChunkFrames = 8192;

  void Write(size_t frames) {
    buffer_.resize(frames);
    timer_.synth().Take(buffer_.data(), frames);
    if (failed_) {
      return;
    }
    const auto written =
        sf_write_short(file_, buffer_.data(), static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
      failed_ = true;
      if (diagnostics_ != nullptr) {
        std::fprintf(diagnostics_,
                     "zorvelin: cannot write %s (%s); the rest of the tune is "
                     "not rendered\n",
                     path_.c_str(), sf_strerror(file_));
      }
    }
  }

  std::mutex interrupt_lock_;
  SampleTimer timer_;
  SNDFILE* file_;
  std::string path_;
  std::FILE* diagnostics_;
  std::vector<int16_t> buffer_;
  bool failed_ = false;
};

// The file format from the name's extension, or 0 for one we do not write.
int FormatFor(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
    return 0;
  }
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == "wav") {
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
  if (extension == "flac") {
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  }
  if (extension == "ogg") {
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  return 0;
}

}  // namespace

std::unique_ptr<SoundBackend> OpenFileBackend(const std::string& path,
                                              std::FILE* diagnostics,
                                              std::string* reason) {
  SF_INFO info{};
  info.samplerate = kSampleRateHz;
  info.channels = 1;
  info.format = FormatFor(path);
  if (info.format == 0) {
    *reason = "the name does not end in .wav, .flac or .ogg";
    return nullptr;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *reason = sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<FileBackend>(file, path, diagnostics);
}

}  // namespace zorvelin
