// The backends of the Linux layer, each opened on its own: the default
// audio device through SDL2, the silent real-time clock and the render to a
// sound file, and the same device and render loaded from their modules.
#ifndef ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_
#define ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_

#include <cstdio>
#include <memory>
#include <string>

#include "sound/sound_backend.h"

namespace zorvelin {

// The default audio device through SDL2, 48000 Hz mono, ticks at exact
// sample positions of the stream; or null with the reason. A device lost
// while it plays is reported in one line on `diagnostics` (may be null), and
// the tune goes on silently in real time.
std::unique_ptr<SoundBackend> OpenDeviceBackend(std::FILE* diagnostics,
                                                std::string* reason);

// Silence, with ticks from a real-time clock.
std::unique_ptr<SoundBackend> OpenSilentBackend();

// Simulated time rendered to `path` (.wav 16-bit PCM, .flac, .ogg), 48000 Hz
// mono, as fast as the CPU allows; or null with the reason (an extension it
// does not write, a directory, a FIFO or device other than /dev/null, a
// folder where no file can be made). The render goes to a new file beside
// the target (a symbolic link is followed to the file it names) and
// replaces the target only when Finish completes it. The first run begins
// SpeakerSynth::kLeadIn samples into the file; the file ends a few samples
// after the last tick.
std::unique_ptr<SoundBackend> OpenFileBackend(const std::string& path,
                                              std::FILE* diagnostics,
                                              std::string* reason);

// The device and the render as the programs open them: from the modules
// zorvelin-sdl.so and zorvelin-file.so, loaded on first use, so that a run
// that needs neither loads none of SDL2's and libsndfile's libraries. A
// module that cannot be loaded is one more reason for a null result.
std::unique_ptr<SoundBackend> OpenDeviceFromModule(std::FILE* diagnostics,
                                                   std::string* reason);
std::unique_ptr<SoundBackend> OpenFileFromModule(const std::string& path,
                                                 std::FILE* diagnostics,
                                                 std::string* reason);

// Where the choice of ZORVELIN_AUDIO finds the device and the render: the
// programs load them from the modules; tests and tools that link the
// backends in take them straight.
struct BackendMakers {
  std::unique_ptr<SoundBackend> (*open_device)(std::FILE* diagnostics,
                                               std::string* reason);
  std::unique_ptr<SoundBackend> (*open_file)(const std::string& path,
                                             std::FILE* diagnostics,
                                             std::string* reason);
};
inline constexpr BackendMakers kModuleBackends{OpenDeviceFromModule,
                                               OpenFileFromModule};
inline constexpr BackendMakers kLinkedBackends{OpenDeviceBackend,
                                               OpenFileBackend};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_
