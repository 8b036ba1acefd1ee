// Where the program gets its sound from: the backend chosen for the run,
// opened only when a song is about to play, so that the usage screen and a
// missing file never open an audio device.
#ifndef ZORVELIN_PROGRAM_SOUND_OPENER_H_
#define ZORVELIN_PROGRAM_SOUND_OPENER_H_

#include <memory>

#include "sound/sound_backend.h"

namespace zorvelin {

class SoundOpener {
 public:
  virtual ~SoundOpener() = default;
  // The run's backend, or null when it cannot be opened in a way that must
  // end the run (a render target refused, reported already): nothing plays
  // then.
  // Called once, on the main thread.
  virtual std::shared_ptr<SoundBackend> OpenSound() = 0;
  // The tune has been heard to its end: what the output makes for the user
  // (a render) is completed and put in place before the final screen. False
  // when that cannot be done: the run then ends as a failure, without the
  // final screen, and the opener reports why in one line once the terminal
  // is handed back. Main thread.
  virtual bool CompleteSound() { return true; }
};

}  // namespace zorvelin

#endif  // ZORVELIN_PROGRAM_SOUND_OPENER_H_
