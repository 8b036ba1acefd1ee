// The audio output that ZORVELIN_AUDIO chose for a run, as the programs use
// it: it opens the backend when the program asks for its sound, finishes it
// once the terminal is handed back (a render is put in place), and throws a
// render away when a signal ends the run.
#ifndef ZORVELIN_DRIVER_AUDIO_OUTPUT_H_
#define ZORVELIN_DRIVER_AUDIO_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/audio_choice.h"
#include "platform/files/noting_file_system.h"
#include "program/sound_opener.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

class AudioOutput final : public SoundOpener {
 public:
  // A render never replaces a file that `song_files` has opened; null for a
  // run that reads none. What goes wrong is written to `diagnostics` (standard
  // error, kept apart from the screen). `title` names what plays (the song's
  // name) in a render that has a title. `speaker` is what every output is
  // told about the speaker (its level and model).
  AudioOutput(AudioChoice choice, SpeakerSettings speaker,
              const NotingFileSystem* song_files, std::FILE* diagnostics,
              std::string title, const BackendMakers& makers);

  // A device that cannot be opened is reported on the diagnostics stream
  // and the tune plays silently; a render target that cannot be made is
  // reported there too and null is returned. Main thread.
  std::shared_ptr<SoundBackend> OpenSound() override;
  // A render is finished and replaces its target here, before the final
  // screen; its failure is written by Finish. A device has nothing to
  // complete. Main thread.
  bool CompleteSound() override;
  // Once the generator is gone and the terminal handed back: finishes the
  // backend (a render replaces its target) and closes it. False when that
  // failed, reported in one line on standard error. After a failed run a
  // render that has not played a tick is thrown away, the target left as it
  // was; one that has replaces the target; one line on standard error says
  // which. Main thread.
  bool Finish();
  // The run ends by `signal_number`: a render in progress is thrown away,
  // even while it is being flushed to the disk. One already in place stays,
  // and a line on standard error says so. Safe from the signal thread.
  void Abandon(int signal_number);

 private:
  AudioChoice choice_;
  SpeakerSettings speaker_;
  const NotingFileSystem* song_files_;
  std::FILE* diagnostics_;
  std::string title_;
  const BackendMakers& makers_;
  std::mutex mutex_;  // the backend, between the run and the signal thread
  std::shared_ptr<SoundBackend> backend_;
  // CompleteSound has finished the backend, with this result and failure,
  // which Finish writes once the terminal is handed back.
  std::optional<bool> completed_;
  std::string completion_failure_;
  bool in_place_ = false;   // a render has replaced its target
  bool abandoned_ = false;  // a signal is ending the run

  std::string RenderPath() const;
  static void Say(const std::string& line);
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_AUDIO_OUTPUT_H_
