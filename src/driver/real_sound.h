// The program's sound: the backend that ZORVELIN_AUDIO chooses, with the
// tone generator built on its ports.
#ifndef ZORVELIN_DRIVER_REAL_SOUND_H_
#define ZORVELIN_DRIVER_REAL_SOUND_H_

#include <cstdio>
#include <memory>

#include "driver/program.h"

namespace zorvelin {

// `zorvelin_audio` is the value of ZORVELIN_AUDIO, null when unset. A device
// that cannot be had is said on `diagnostics` (standard error) and the tune
// plays silently.
std::unique_ptr<SoundOutput> OpenRealSound(const char* zorvelin_audio,
                                           std::FILE* diagnostics);

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_REAL_SOUND_H_
