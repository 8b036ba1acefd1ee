// What stands behind the speaker and timer ports for one run: a live audio
// device, a silent real-time clock, a render to a file, or whatever a test
// puts there. The program builds its tone generator on the backend's ports.
#ifndef ZORVELIN_SOUND_SOUND_BACKEND_H_
#define ZORVELIN_SOUND_SOUND_BACKEND_H_

#include <string>

#include "sound/music.h"
#include "sound/ports.h"

namespace zorvelin {

// One backend for the run. It must outlive the ToneGenerator built on its
// ports; destroying it closes the device or the file.
class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  virtual SpeakerPort& speaker() = 0;
  virtual TimerPort& timer() = 0;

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
  // Whether any tick of the tune has been played. A run that fails before
  // then has nothing to show: what the backend makes for the user is
  // abandoned rather than finished, and what existed before is left as it
  // was. Main thread, once the generator is gone.
  virtual bool Played() { return true; }
  // Whether what the backend makes for the user has been put in place (a
  // render has replaced its target), which no Abandon takes back. Any
  // thread.
  virtual bool InPlace() { return false; }
  // Who hears the notes as written, for a render of the score; null for
  // an output that needs only the speaker.
  virtual MusicObserver* music_observer() { return nullptr; }
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SOUND_BACKEND_H_
