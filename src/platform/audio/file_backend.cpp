#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sndfile.hh>
#include <string>
#include <vector>

#include "platform/audio/backends.h"
#include "sound/sample_timer.h"

namespace zorvelin {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// The descriptor libsndfile writes through. Every write, the header's
// included, goes through here, so a failure is seen with its errno even
// when libsndfile itself would not report it (as when it closes a file).
class RenderSink {
 public:
  explicit RenderSink(int fd) : fd_(fd) {}
  ~RenderSink() { Close(); }
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  // The first errno of a failed write, seek or close; 0 while all went well.
  int error() const { return error_; }

  // Flushes the data to the device (a file that is to replace another must
  // be there in full before the rename) and closes the descriptor.
  void SyncAndClose() {
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
      Fail(errno);
    }
    Close();
  }

  static SF_VIRTUAL_IO& Io() {
    static SF_VIRTUAL_IO io = {&Length, &Seek, &Read, &Write, &Tell};
    return io;
  }

 private:
  void Fail(int err) {
    if (error_ == 0) {
      error_ = err;
    }
  }
  void Close() {
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
      Fail(errno);
    }
    fd_ = -1;
  }

  static RenderSink& Of(void* user_data) {
    return *static_cast<RenderSink*>(user_data);
  }
  static sf_count_t Length(void* user_data) {
    struct stat status {};
    if (::fstat(Of(user_data).fd_, &status) != 0) {
      return -1;
    }
    return status.st_size;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user_data) {
    RenderSink& sink = Of(user_data);
    const off_t at = ::lseek(sink.fd_, offset, whence);
    if (at < 0) {
      sink.Fail(errno);
    }
    return at;
  }
  static sf_count_t Read(void* into, sf_count_t count, void* user_data) {
    const ssize_t got =
        ::read(Of(user_data).fd_, into, static_cast<size_t>(count));
    return got < 0 ? 0 : got;
  }
  static sf_count_t Write(const void* from, sf_count_t count, void* user_data) {
    RenderSink& sink = Of(user_data);
    const char* bytes = static_cast<const char*>(from);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t wrote =
          ::write(sink.fd_, bytes + done, static_cast<size_t>(count - done));
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      if (wrote <= 0) {
        sink.Fail(wrote < 0 ? errno : ENOSPC);
        break;
      }
      done += wrote;
    }
    return done;
  }
  static sf_count_t Tell(void* user_data) {
    return ::lseek(Of(user_data).fd_, 0, SEEK_CUR);
  }

  int fd_;
  int error_ = 0;
};

// Where a render goes: straight into the target (only /dev/null), or into a
// new file beside it that replaces it once complete.
struct RenderPlace {
  std::string name;       // as the user gave it, for messages
  std::string target;     // the file replaced at the end
  std::string temporary;  // empty when writing straight into the target
};

// Simulated time: ticks run only when the generator waits, so the tune is
// rendered as fast as the CPU allows and the same, sample for sample, on
// every run.
class FileBackend final : public SoundBackend,
                          public SpeakerPort,
                          public TimerPort {
 public:
  FileBackend(std::unique_ptr<RenderSink> sink, SndfileHandle sound,
              RenderPlace place)
      : sink_(std::move(sink)),
        sound_(std::move(sound)),
        place_(std::move(place)) {}

  ~FileBackend() override {
    std::string ignored;
    Finish(&ignored);
  }

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return *this; }

  bool Finish(std::string* failure) override {
    std::lock_guard<std::mutex> finishing(finish_lock_);
    if (!finished_) {
      finished_ = true;
      result_ = Complete();
    }
    if (!result_.empty()) {
      *failure = result_;
    }
    return result_.empty();
  }

  void Abandon() override {
    std::lock_guard<std::mutex> finishing(finish_lock_);
    if (!finished_) {
      finished_ = true;
      result_ = "the run was interrupted";
      if (!place_.temporary.empty()) {
        ::unlink(place_.temporary.c_str());
      }
    }
  }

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
  // The ticks run here, as fast as the CPU allows; the interrupts are let
  // in between ticks so that another thread is never held up for a whole
  // tune.
  void WaitUntil(const std::function<bool()>& done) override {
    timer_.RunTicksUntil(done, [this] {
      if (timer_.synth().final_frames() >= kChunkFrames) {
        Write(kChunkFrames);
      }
      interrupt_lock_.unlock();
      interrupt_lock_.lock();
    });
  }

 private:
  static constexpr int64_t kChunkFrames = 8192;

  // Writes the end of the sound, closes the file and puts it in place; the
  // reason it could not be done, or empty.
  std::string Complete() {
    {
      std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
      // The last change to the speaker rings out over the next samples.
      SpeakerSynth& synth = timer_.synth();
      const int64_t end = synth.cursor() + SpeakerSynth::kLookahead + 1;
      synth.AdvanceTo(end + SpeakerSynth::kLookahead);
      Write(static_cast<size_t>(end - synth.taken()));
    }
    // Closing writes the final header (and a codec's last blocks).
    sound_ = SndfileHandle();
    if (!place_.temporary.empty()) {
      sink_->SyncAndClose();
    }
    std::string failure = write_failure_;
    if (failure.empty() && sink_->error() != 0) {
      failure = ErrnoText(sink_->error());
    }
    if (place_.temporary.empty()) {
      return failure.empty()
                 ? ""
                 : "cannot write " + place_.name + " (" + failure + ")";
    }
    if (failure.empty() &&
        ::rename(place_.temporary.c_str(), place_.target.c_str()) == 0) {
      return "";
    }
    const std::string what =
        failure.empty()
            ? "cannot replace " + place_.name + " (" + ErrnoText(errno) + ")"
            : "cannot write " + place_.name + " (" + failure + ")";
    ::unlink(place_.temporary.c_str());
    return what + "; it is left as it was";
  }

  void Write(size_t frames) {
    buffer_.resize(frames);
    timer_.synth().Take(buffer_.data(), frames);
    // After a failure the rest is still taken, so that the tune keeps its
    // time, but nothing more is written.
    if (!write_failure_.empty()) {
      return;
    }
    const sf_count_t written =
        sound_.write(buffer_.data(), static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames) || sink_->error() != 0) {
      write_failure_ =
          sink_->error() != 0 ? ErrnoText(sink_->error()) : sound_.strError();
    }
  }

  std::mutex interrupt_lock_;
  SampleTimer timer_;
  // The sink outlives the handle that writes through it.
  std::unique_ptr<RenderSink> sink_;
  SndfileHandle sound_;
  RenderPlace place_;
  std::vector<int16_t> buffer_;
  std::string write_failure_;

  // Finishing and abandoning: whichever comes first decides.
  std::mutex finish_lock_;
  bool finished_ = false;
  std::string result_;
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

bool IsNullDevice(const struct stat& status) {
  struct stat null_device {};
  return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         status.st_rdev == null_device.st_rdev;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Uniqueness comes from O_EXCL; randomness only keeps retries rare.
    const unsigned value = static_cast<unsigned>(::getpid()) ^
                           static_cast<unsigned>(::time(nullptr));
    std::memcpy(bytes, &value, sizeof value);
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix += kLetters[byte % (sizeof kLetters - 1)];
  }
  return suffix;
}

// Opens a new file in `folder` named after `base`, with the mode a new file
// gets (0666 less the umask). The descriptor, or -1 with errno set.
int CreateBeside(const std::string& folder, const std::string& base,
                 std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + "/." + base + "." + RandomSuffix() + ".part";
    const int fd =
        ::open(name->c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

std::unique_ptr<SoundBackend> OpenFileBackend(const std::string& path,
                                              std::FILE* /*diagnostics*/,
                                              std::string* reason) {
  int format = FormatFor(path);
  RenderPlace place{path, path, ""};
  int fd = -1;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *reason = "it is a directory";
      return nullptr;
    }
    if (IsNullDevice(status)) {
      // Rendering for nothing but the time it takes: any name will do.
      if (format == 0) {
        format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      }
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        *reason = ErrnoText(errno);
        return nullptr;
      }
    } else if (!S_ISREG(status.st_mode)) {
      *reason = "it is not a regular file";
      return nullptr;
    } else {
      // A link is followed: the file it names is the one replaced.
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) {
        *reason = ErrnoText(errno);
        return nullptr;
      }
      place.target = resolved;
    }
  } else if (errno != ENOENT) {
    *reason = ErrnoText(errno);
    return nullptr;
  }
  if (format == 0) {
    *reason = "the name does not end in .wav, .flac or .ogg";
    return nullptr;
  }
  if (fd < 0) {
    const auto slash = place.target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                            : place.target.substr(0, slash);
    const std::string base = slash == std::string::npos
                                 ? place.target
                                 : place.target.substr(slash + 1);
    fd = CreateBeside(folder == "/" ? "" : folder, base, &place.temporary);
    if (fd < 0) {
      *reason = "cannot create a file in " + folder + ": " + ErrnoText(errno);
      return nullptr;
    }
  }
  auto sink = std::make_unique<RenderSink>(fd);
  SndfileHandle sound(RenderSink::Io(), sink.get(), SFM_WRITE, format, 1,
                      kSampleRateHz);
  if (!sound || sound.error() != 0 || sink->error() != 0) {
    *reason = sink->error() != 0 ? ErrnoText(sink->error())
              : sound            ? sound.strError()
                                 : sf_strerror(nullptr);
    sound = SndfileHandle();
    sink.reset();
    if (!place.temporary.empty()) {
      ::unlink(place.temporary.c_str());
    }
    return nullptr;
  }
  return std::make_unique<FileBackend>(std::move(sink), std::move(sound),
                                       std::move(place));
}

}  // namespace zorvelin
