#include "driver/real_sound.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/audio/sound_backend.h"
#include "sound/tone_generator.h"

namespace zorvelin {
namespace {

constexpr std::string_view kFilePrefix = "file:";

std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return std::make_pair(status.st_dev, status.st_ino);
}

class BackendSound : public SoundOutput {
 public:
  explicit BackendSound(std::shared_ptr<SoundBackend> backend)
      : backend_(std::move(backend)),
        generator_(backend_->speaker(), backend_->timer()) {}
  ToneGenerator& generator() override { return generator_; }
  void Pause() override { backend_->Pause(); }
  void Resume() override { backend_->Resume(); }
  void Abandon() override { backend_->Abandon(); }

 private:
  // The generator goes first: it stops the sound on ports that still exist.
  std::shared_ptr<SoundBackend> backend_;
  ToneGenerator generator_;
};

}  // namespace

HostStatus NotingFileSystem::Open(std::string_view full_path,
                                  FileHandle& handle) {
  HostStatus status = files_.Open(full_path, handle);
  if (status.ok()) {
    if (auto identity = IdentityOf(files_.Resolve(full_path).host_path)) {
      opened_.insert(*identity);
    }
  }
  return status;
}

bool NotingFileSystem::Opened(const std::string& host_path) const {
  auto identity = IdentityOf(host_path);
  return identity && opened_.contains(*identity);
}

RealSound::RealSound(const char* zorvelin_audio,
                     const NotingFileSystem* song_files, std::FILE* diagnostics)
    : song_files_(song_files), diagnostics_(diagnostics) {
  if (zorvelin_audio != nullptr) {
    audio_ = zorvelin_audio;
  }
}

std::unique_ptr<SoundOutput> RealSound::Open() {
  const bool render = audio_ && audio_->starts_with(kFilePrefix);
  if (render && song_files_ != nullptr) {
    const std::string target = audio_->substr(kFilePrefix.size());
    if (song_files_->Opened(target)) {
      std::fprintf(diagnostics_,
                   "zorvelin: cannot render to %s (it is the song file)\n",
                   target.c_str());
      return nullptr;
    }
  }
  // A signal waits while a render's file is being made, so that it finds
  // the file to remove.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (render) {
    lock.lock();
  }
  std::shared_ptr<SoundBackend> backend =
      OpenSoundBackend(audio_ ? audio_->c_str() : nullptr, diagnostics_);
  if (backend == nullptr) {
    return nullptr;
  }
  if (!render) {
    lock.lock();
  }
  backend_ = backend;
  return std::make_unique<BackendSound>(std::move(backend));
}

bool RealSound::Finish() {
  std::unique_lock lock(mutex_);
  if (backend_ == nullptr) {
    return true;
  }
  std::shared_ptr<SoundBackend> backend = std::move(backend_);
  // A render is put in place with the lock held, so that a signal meanwhile
  // waits and then finds nothing left to throw away. A device has nothing to
  // throw away: it drains and closes without the lock, which the signal road
  // takes.
  if (backend->kind() != "file") {
    lock.unlock();
  }
  std::string failure;
  const bool finished = backend->Finish(&failure);
  backend.reset();
  if (!finished) {
    // Said once the terminal is the user's again, on standard error itself:
    // the run's diagnostics stream is closed to output by then.
    std::fprintf(stderr, "zorvelin: %s\n", failure.c_str());
    std::fflush(stderr);
  }
  return finished;
}

void RealSound::Abandon() {
  std::lock_guard lock(mutex_);
  if (backend_ != nullptr) {
    backend_->Abandon();
  }
}

}  // namespace zorvelin
