#include "driver/audio_output.h"

#include <cstdio>
#include <utility>

namespace zorvelin {

AudioOutput::AudioOutput(AudioChoice choice, SpeakerSettings speaker,
                         const NotingFileSystem* song_files,
                         std::FILE* diagnostics, std::string title,
                         const BackendMakers& makers)
    : choice_(std::move(choice)),
      speaker_(std::move(speaker)),
      song_files_(song_files),
      diagnostics_(diagnostics),
      title_(std::move(title)),
      makers_(makers) {}

std::shared_ptr<SoundBackend> AudioOutput::OpenSound() {
  // A render or events written to the song file would empty it.
  if (const std::optional<std::string> refusal = SongFileRefusal(choice_);
      refusal && song_files_ != nullptr &&
      song_files_->Opened(choice_.argument)) {
    std::fprintf(diagnostics_, "zorvelin: %s\n", refusal->c_str());
    return nullptr;
  }
  // A signal waits while a render's file is being made, so that it finds
  // the file to remove. A device is opened without the lock: a slow one
  // must not hold up a Ctrl-C.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (RendersToFile(choice_)) {
    lock.lock();
  }
  std::shared_ptr<SoundBackend> backend =
      OpenChosenBackend(choice_, diagnostics_, makers_, title_, speaker_)
          .backend;
  if (backend == nullptr) {
    return nullptr;
  }
  if (!lock.owns_lock()) {
    lock.lock();
  }
  backend_ = backend;
  return backend;
}

bool AudioOutput::CompleteSound() {
  if (!RendersToFile(choice_)) {
    return true;
  }
  // With the lock held, so that a signal meanwhile waits and then finds
  // nothing left to throw away.
  std::lock_guard lock(mutex_);
  if (backend_ == nullptr) {
    return true;
  }
  completed_ = backend_->Finish(&completion_failure_);
  return *completed_;
}

bool AudioOutput::Finish() {
  std::unique_lock lock(mutex_);
  if (backend_ == nullptr) {
    return completed_.value_or(true);
  }
  if (completed_) {
    // Finished before the final screen; a failure is written now, once.
    backend_.reset();
    if (!*completed_) {
      std::fprintf(stderr, "zorvelin: %s\n", completion_failure_.c_str());
      std::fflush(stderr);
    }
    return *completed_;
  }
  std::shared_ptr<SoundBackend> backend = std::move(backend_);
  // A render is put in place with the lock held, so that a signal meanwhile
  // waits and then finds nothing left to throw away. A device has nothing to
  // throw away: it drains and closes without the lock, which the signal
  // thread takes.
  if (!RendersToFile(choice_)) {
    lock.unlock();
  }
  std::string failure;
  const bool finished = backend->Finish(&failure);
  backend.reset();
  if (!finished) {
    // Written once the terminal is the user's again, on standard error
    // itself: the run's diagnostics stream is closed to output by then.
    std::fprintf(stderr, "zorvelin: %s\n", failure.c_str());
    std::fflush(stderr);
  }
  return finished;
}

void AudioOutput::Abandon() {
  std::lock_guard lock(mutex_);
  if (backend_ != nullptr) {
    backend_->Abandon();
  }
}

}  // namespace zorvelin
