#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sndfile.hh>
#include <string>
#include <vector>

#include "platform/audio/backends.h"
#include "platform/audio/model_thread.h"
#include "platform/audio/render_target.h"
#include "sound/sample_timer.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// libsndfile's virtual I/O over the render's own file, so that every
// write, the header's included, goes through the target and a failure is
// seen with its errno even when libsndfile itself would not report it (as
// when it closes a file).
class RenderSink {
 public:
  static SF_VIRTUAL_IO& Io() {
    static SF_VIRTUAL_IO io = {&Length, &Seek, &Read, &Write, &Tell};
    return io;
  }
  static sf_count_t Length(void* user_data) {
    struct stat status {};
    if (::fstat(Of(user_data).fd(), &status) != 0) {
      return -1;
    }
    return status.st_size;
  }

 private:
  static RenderTarget& Of(void* user_data) {
    return *static_cast<RenderTarget*>(user_data);
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user_data) {
    RenderTarget& target = Of(user_data);
    const off_t at = ::lseek(target.fd(), offset, whence);
    if (at < 0) {
      target.Fail(errno);
    }
    return at;
  }
  static sf_count_t Read(void* into, sf_count_t count, void* user_data) {
    const ssize_t got =
        ::read(Of(user_data).fd(), into, static_cast<size_t>(count));
    return got < 0 ? 0 : got;
  }
  static sf_count_t Write(const void* from, sf_count_t count, void* user_data) {
    return static_cast<sf_count_t>(
        Of(user_data).Write(from, static_cast<size_t>(count)));
  }
  static sf_count_t Tell(void* user_data) {
    return ::lseek(Of(user_data).fd(), 0, SEEK_CUR);
  }
};

// The processors the run may use, or 0 where that cannot be told.
int AllowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof(allowed), &allowed) != 0
             ? 0
             : CPU_COUNT(&allowed);
}

// Simulated time: ticks run only when the generator waits, so the tune is
// rendered as fast as the CPU allows and the same, sample for sample, on
// every run.
class FileBackend final : public SoundBackend,
                          public SpeakerPort,
                          public TimerPort {
 public:
  FileBackend(std::unique_ptr<RenderTarget> sink, const SndfileHandle& sound,
              int format, const SpeakerSettings& speaker)
      : timer_(speaker),
        sink_(std::move(sink)),
        sound_(sound),
        format_(format),
        header_bytes_(RenderSink::Length(sink_.get())) {
    // On one processor the model's threads would only take turns with the
    // render's own, and on two, a second one did (0.71x of the ideal
    // render's speed with two, 0.78x with one).
    const int processors = AllowedProcessors();
    if (timer_.filtered() && processors != 1) {
      const size_t parts = processors == 2 ? 1 : 2;
      model_thread_.emplace(speaker.model, parts, kModelChunkFrames,
                            [this](const int16_t* samples, size_t frames) {
                              Put(samples, frames);
                            });
    }
  }

  ~FileBackend() override {
    std::string ignored;
    Finish(&ignored);
  }

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return *this; }

  bool Finish(std::string* failure) override {
    return ending_.Finish([this] { return Complete(); }, failure);
  }

  void Abandon() override { ending_.Abandon(*sink_); }
  bool Played() override { return played_; }
  bool InPlace() override { return sink_->InPlace(); }

  void SetGate(bool on) override { timer_.synth().SetGate(on); }
  void SetSquareWaveMode() override { timer_.synth().SetSquareWaveMode(); }
  void SetDivisor(uint16_t divisor) override {
    timer_.synth().SetDivisor(divisor);
  }

  void DisableInterrupts() override { interrupt_lock_.lock(); }
  void EnableInterrupts() override { interrupt_lock_.unlock(); }
  void InstallTickSource(TickHandler& handler) override {
    timer_.Install(handler);
  }
  void RemoveTickSource() override { timer_.Remove(); }
  // The ticks run here, as fast as the CPU allows, one after another with
  // the interrupts disabled; they are let in after each chunk written (about
  // 48 ticks), so that another thread is never held up for a whole tune and
  // the run does not pay for a lock and an unlock at every tick.
  void WaitUntil(const std::function<bool()>& done) override {
    timer_.RunTicksUntil(done, [this] {
      played_ = true;
      if (timer_.final_frames() >= kChunkFrames) {
        Write(kChunkFrames);
        interrupt_lock_.unlock();
        interrupt_lock_.lock();
      }
    });
  }

 private:
  static constexpr int64_t kChunkFrames = 8192;
  // What a filtered model's threads take at once: four of the chunks
  // written, so that a thread wakes once for some 0.7 s of sound. Handing
  // each chunk written over made a 175-second tune's render wait some 15
  // ms more on the threads' waking; larger chunks were no faster.
  static constexpr size_t kModelChunkFrames = 4 * kChunkFrames;
  static_assert(kChunkFrames % SpeakerModelStage::kBlockFrames == 0 &&
                kModelChunkFrames % kChunkFrames == 0);
  // FLAC counts a stream's samples in 36 bits.
  static constexpr uint64_t kMostFlacFrames = (uint64_t{1} << 36) - 1;

  // Writes the end of the sound, closes the file and puts it in place; the
  // reason it could not be done, or empty.
  std::string Complete() {
    {
      std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
      // The last change to the speaker rings out over the next samples, and
      // the model's filter after it.
      const int64_t end = timer_.end_of_sound();
      timer_.FinalizeUntil(end);
      Write(static_cast<size_t>(end - timer_.taken()));
    }
    HandChunk();
    if (model_thread_) {
      model_thread_->Drain();
    }
    // Closing writes the final header (and a codec's last blocks).
    sound_ = SndfileHandle();
    return sink_->Complete(write_failure_);
  }

  // Takes the next `frames` samples and writes them. A filtered model runs
  // on threads of its own where there are processors for them, which
  // filter the chunks while the tune goes on; each is written here once
  // filtered.
  void Write(size_t frames) {
    if (!model_thread_) {
      buffer_.resize(frames);
      timer_.Take(buffer_.data(), frames);
      Put(buffer_.data(), frames);
      return;
    }
    // The chunks are whole multiples of the filter's blocks, so where they
    // are cut changes no sample. They start small and grow to their full
    // size, so that the threads begin soon after the tune.
    while (frames > 0) {
      if (filling_ == nullptr) {
        filling_ = model_thread_->Next();
        filled_ = 0;
      }
      const size_t taken = std::min(frames, chunk_frames_ - filled_);
      timer_.TakeIdeal(filling_ + filled_, taken);
      filled_ += taken;
      frames -= taken;
      if (filled_ == chunk_frames_) {
        HandChunk();
        chunk_frames_ = std::min(2 * chunk_frames_, kModelChunkFrames);
      }
    }
  }

  // Hands the chunk being filled to the model's threads.
  void HandChunk() {
    if (filling_ != nullptr) {
      filling_ = nullptr;
      model_thread_->Hand(filled_);
    }
  }

  void Put(const int16_t* samples, size_t frames) {
    // After a failure the rest is still taken, so that the tune keeps its
    // time, but nothing more is written.
    if (!write_failure_.empty() || !WithinLimits(frames)) {
      return;
    }
    const sf_count_t written =
        sound_.write(samples, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames) || sink_->error() != 0) {
      write_failure_ =
          sink_->error() != 0 ? ErrnoText(sink_->error()) : sound_.strError();
    }
    frames_written_ += static_cast<uint64_t>(written);
  }

  // Whether `frames` more still fit the file's format. A WAV whose sizes
  // would pass what its header's 32-bit fields hold is written again as an
  // RF64 (the WAV with 64-bit sizes) and goes on as one; a format that
  // cannot grow is a write failure.
  bool WithinLimits(size_t frames) {
    const uint64_t total = frames_written_ + frames;
    if (sink_->WritesStraight()) {
      return true;  // /dev/null holds any length
    }
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      // The RIFF chunk's size: all of the file after its first 8 bytes.
      const uint64_t most =
          (uint64_t{0xFFFFFFFF} + 8 - static_cast<uint64_t>(header_bytes_)) /
          sizeof(int16_t);
      if (total > most) {
        BecomeRf64();
      }
    } else if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC &&
               total > kMostFlacFrames) {
      write_failure_ = "the render is longer than a FLAC file can hold";
    }
    return write_failure_.empty();
  }

  // Starts the render again as an RF64 in a new file, with the samples of
  // the WAV so far read back from the first one.
  void BecomeRf64() {
    // Closing the WAV writes its header into the first file, which goes.
    sound_ = SndfileHandle();
    const int first = sink_->StartAgain();
    if (first < 0) {
      write_failure_ = sink_->error() != 0 ? ErrnoText(sink_->error())
                                           : "the run was interrupted";
      return;
    }
    format_ = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    sound_ = SndfileHandle(RenderSink::Io(), sink_.get(), SFM_WRITE, format_, 1,
                           kSampleRateHz);
    std::vector<char> block(1 << 20);
    uint64_t left = frames_written_ * sizeof(int16_t);
    off_t at = header_bytes_;
    while (write_failure_.empty() && left > 0 && sound_ &&
           sound_.error() == 0) {
      const ssize_t got = ::pread(first, block.data(),
                                  std::min<uint64_t>(left, block.size()), at);
      if (got <= 0 || got % 2 != 0) {
        write_failure_ = ErrnoText(got < 0 ? errno : EIO);
        break;
      }
      // The WAV's samples are the RF64's, byte for byte.
      if (sound_.writeRaw(block.data(), got) != got || sink_->error() != 0) {
        break;
      }
      left -= static_cast<uint64_t>(got);
      at += got;
    }
    ::close(first);
    if (write_failure_.empty() &&
        (!sound_ || sound_.error() != 0 || sink_->error() != 0 || left != 0)) {
      write_failure_ = sink_->error() != 0 ? ErrnoText(sink_->error())
                       : sound_            ? sound_.strError()
                                           : sf_strerror(nullptr);
    }
  }

  std::mutex interrupt_lock_;
  SampleTimer timer_;
  // The render's file, which libsndfile writes through (RenderSink); it
  // outlives the handle.
  std::unique_ptr<RenderTarget> sink_;
  SndfileHandle sound_;
  int format_;
  // What libsndfile wrote before the first sample.
  off_t header_bytes_;
  uint64_t frames_written_ = 0;
  std::vector<int16_t> buffer_;
  std::string write_failure_;
  bool played_ = false;  // a tick has run

  // Finishing and abandoning: whichever comes first decides.
  RenderEnding ending_;

  // A filtered model's threads, where it runs on threads of its own (else
  // the samples are taken through the model here), and the chunk of the
  // ideal wave being filled for them. Last, so that the threads have ended
  // before anything they use goes.
  std::optional<ModelThread> model_thread_;
  int16_t* filling_ = nullptr;
  size_t filled_ = 0;
  // The size of the chunk being filled.
  size_t chunk_frames_ = static_cast<size_t>(kChunkFrames);
};

// The file format from the name's extension, or 0 for one we do not write.
int FormatFor(const std::string& path) {
  const std::string extension = RenderExtension(path);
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
                                              std::FILE* /*diagnostics*/,
                                              std::string* reason,
                                              const SpeakerSettings& speaker) {
  int format = FormatFor(path);
  std::unique_ptr<RenderTarget> target =
      RenderTarget::Open(path, format != 0, reason);
  if (target == nullptr) {
    return nullptr;
  }
  if (format == 0) {
    // Only /dev/null takes any name: it renders for the time alone.
    format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
  SndfileHandle sound(RenderSink::Io(), target.get(), SFM_WRITE, format, 1,
                      kSampleRateHz);
  if (!sound || sound.error() != 0 || target->error() != 0) {
    *reason = target->error() != 0 ? ErrnoText(target->error())
              : sound              ? sound.strError()
                                   : sf_strerror(nullptr);
    // The handle goes before the file it writes through, which removes its
    // new file as it goes.
    sound = SndfileHandle();
    target.reset();
    return nullptr;
  }
  return std::make_unique<FileBackend>(std::move(target), sound, format,
                                       speaker);
}

}  // namespace zorvelin
