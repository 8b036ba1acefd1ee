// What stands behind the speaker and timer ports, chosen by ZORVELIN_AUDIO:
// the default audio device through SDL2, a silent real-time clock, or
// simulated time rendered to a sound file.
#ifndef ZORVELIN_PLATFORM_AUDIO_SOUND_BACKEND_H_
#define ZORVELIN_PLATFORM_AUDIO_SOUND_BACKEND_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "sound/ports.h"

namespace zorvelin {

// One backend for the run. It must outlive the ToneGenerator built on its
// ports; destroying it closes the device or the file.
class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  virtual SpeakerPort& speaker() = 0;
  virtual TimerPort& timer() = 0;
  // "sdl", "none" or "file": what actually plays, after any fallback.
  virtual std::string_view kind() const = 0;

  // The process is about to stop (Ctrl-Z, SIGTTIN, SIGTTOU) and has been
  // continued: between the two a real-time tick source holds its time still,
  // so the tune goes on where it was and no tick is skipped or rushed.
  // Called from the signal thread without the interrupt lock.
  virtual void Pause() {}
  virtual void Resume() {}
  // The run is ending by a signal: whatever the backend was making for the
  // user but has not finished (a render in progress) is thrown away, and
  // nothing that existed before the run is changed. Called from the signal
  // thread; the process exits right after it.
  virtual void Abandon() {}
  // The run is over: whatever the backend makes for the user is completed
  // and put in place (a render replaces its target). False, with one line's
  // reason in `failure`, when that cannot be done, now or because a write
  // failed earlier; what existed before the run is then left as it was.
  // Called once the generator is gone; destroying the backend finishes it
  // too, without a word.
  virtual bool Finish(std::string* /*failure*/) { return true; }
};

// Opens the backend that `zorvelin_audio` (the value of ZORVELIN_AUDIO, null
// when unset) names:
//   null or "auto"  the default audio device through SDL2, 48000 Hz mono;
//                   ticks fall at exact sample positions of the stream
//   "none"          silence, ticks from a real-time clock
//   "file:PATH"     simulated time rendered to PATH (.wav 16-bit PCM, .flac,
//                   .ogg), 48000 Hz mono, as fast as the CPU allows
// A device that cannot be had, or a value it does not know, is said in one
// line on `diagnostics` and "none" is used, so the tune still takes its real
// time. A device lost while it plays is said in one line too, and the tune
// goes on silently in real time. A render target that cannot be had is said
// in one line and null is returned: nothing plays in its place. `diagnostics`
// may be null for no messages.
//
// The generator is built on the backend's ports and destroyed before it:
//   auto backend = OpenSoundBackend(std::getenv("ZORVELIN_AUDIO"), stderr);
//   ToneGenerator generator(backend->speaker(), backend->timer());
std::unique_ptr<SoundBackend> OpenSoundBackend(const char* zorvelin_audio,
                                               std::FILE* diagnostics);

// The default audio device through SDL2 on its own, or null with the reason.
std::unique_ptr<SoundBackend> OpenDeviceBackend(std::FILE* diagnostics,
                                                std::string* reason);

// The silent real-time backend on its own.
std::unique_ptr<SoundBackend> OpenSilentBackend();

// The file rendering on its own, or null with the reason (an extension it
// does not write, a directory, a FIFO or device other than /dev/null, a
// folder where no file can be made). The render goes to a new file beside
// the target (a symbolic link is followed to the file it names) and
// replaces the target only when Finish completes it. The first run begins
// SpeakerSynth::kLeadIn samples into the file; the file ends a few samples
// after the last tick.
std::unique_ptr<SoundBackend> OpenFileBackend(const std::string& path,
                                              std::FILE* diagnostics,
                                              std::string* reason);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SOUND_BACKEND_H_
