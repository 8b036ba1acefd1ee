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
  std::shared_ptr<SoundBackend> backend;
  {
    std::lock_guard lock(mutex_);
    backend = backend_;
  }
  if (backend == nullptr) {
    return true;
  }
  // Without the lock, so that a signal meanwhile is never held up by the
  // disk: the render is then abandoned, unless it has passed its commit
  // point and is in place, which the signal's line says.
  std::string failure;
  const bool completed = backend->Finish(&failure);
  std::lock_guard lock(mutex_);
  completed_ = completed;
  completion_failure_ = failure;
  in_place_ = completed && backend->InPlace();
  return completed;
}

bool AudioOutput::Finish() {
  std::unique_lock lock(mutex_);
  if (backend_ == nullptr) {
    return completed_.value_or(true);
  }
  if (completed_) {
    // Finished before the final screen; a failure is written now, once.
    backend_.reset();
    if (!*completed_ && !abandoned_) {
      Say(completion_failure_);
    }
    return *completed_;
  }
  // The run has failed (the final screen's completion never came). A
  // device drains and closes; a render is finished, unless not a tick was
  // played, and then the target is left as it was rather than replaced by
  // nothing. The signal thread may abandon it meanwhile: the lock is only
  // held to hand over the backend.
  std::shared_ptr<SoundBackend> backend = backend_;
  lock.unlock();
  const bool render = RendersToFile(choice_);
  bool finished = true;
  std::string line;
  if (render && !backend->Played()) {
    backend->Abandon();
    line = "nothing was played, so " + RenderPath() + " is left as it was";
  } else {
    std::string failure;
    finished = backend->Finish(&failure);
    if (!finished) {
      line = failure;
    } else if (render && backend->InPlace()) {
      line = RenderPath() +
             " was replaced by what was played before the run failed";
    }
  }
  lock.lock();
  in_place_ = backend->InPlace();
  backend_.reset();
  const bool abandoned = abandoned_;
  lock.unlock();
  backend.reset();
  if (!line.empty() && !abandoned) {
    Say(line);
  }
  return finished;
}

void AudioOutput::Abandon(int signal_number) {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  bool in_place = in_place_;
  if (backend_ != nullptr) {
    backend_->Abandon();
    in_place = in_place || backend_->InPlace();
  }
  // Past the commit point the render stays: the ending says so, so that a
  // status of 128 + N never hides a replaced file.
  if (in_place) {
    std::fprintf(stderr, "zorvelin: %s is complete; ended by signal %d\n",
                 RenderPath().c_str(), signal_number);
    std::fflush(stderr);
  }
}

std::string AudioOutput::RenderPath() const {
  return RendersToFile(choice_) ? choice_.argument : "";
}

void AudioOutput::Say(const std::string& line) {
  // Written once the terminal is the user's again, on standard error
  // itself: the run's diagnostics stream is closed to output by then.
  std::fprintf(stderr, "zorvelin: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace zorvelin
