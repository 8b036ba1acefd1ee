// The backends of the Linux layer, each opened on its own: the default
// audio device through SDL2, the silent real-time clock and the render to a
// sound file, and the same device and render loaded from their modules.
#ifndef ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_
#define ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound_backend.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

// The device and the render take the speaker's settings whole: its level
// and its model.

// The default audio device through SDL2 (or, when `device_name` is not
// empty, the playback device of that name), 48000 Hz mono, ticks at exact
// sample positions of the stream; or null with the reason. A device lost
// while it plays is reported in one line on `diagnostics` (may be null), and
// the tune goes on silently in real time.
std::unique_ptr<SoundBackend> OpenDeviceBackend(std::FILE* diagnostics,
                                                std::string* reason,
                                                const std::string& device_name,
                                                const SpeakerSettings& speaker);

// The names of SDL2's playback devices, in its order; false with the reason
// when its audio cannot be started.
bool ListPlaybackDevices(std::vector<std::string>* names, std::string* reason);

// Silence, with ticks from a real-time clock.
std::unique_ptr<SoundBackend> OpenSilentBackend();

// Simulated time rendered to `path` (.wav 16-bit PCM, .flac, .ogg), 48000 Hz
// mono, as fast as the CPU allows; or null with the reason (an extension it
// does not write, a directory, a FIFO or device other than /dev/null, a
// folder where no file can be made). The render goes to a new file without
// a name in the target's folder (a symbolic link is followed to the file it
// names) and replaces the target only when Finish completes it. The first run
// begins SpeakerSynth::kLeadIn samples into the file; the file ends a few
// samples after the last tick, or once the model's ring has died away.
std::unique_ptr<SoundBackend> OpenFileBackend(const std::string& path,
                                              std::FILE* diagnostics,
                                              std::string* reason,
                                              const SpeakerSettings& speaker);

// The device and the render as the programs open them: from the modules
// zorvelin-sdl.so and zorvelin-file.so, loaded on first use, so that a run
// that needs neither loads none of SDL2's and libsndfile's libraries. A
// module that cannot be loaded is one more reason for a null result.
std::unique_ptr<SoundBackend> OpenDeviceFromModule(
    std::FILE* diagnostics, std::string* reason, const std::string& device_name,
    const SpeakerSettings& speaker);
bool ListDevicesFromModule(std::vector<std::string>* names,
                           std::string* reason);
std::unique_ptr<SoundBackend> OpenFileFromModule(
    const std::string& path, std::FILE* diagnostics, std::string* reason,
    const SpeakerSettings& speaker);

// Where the choice of ZORVELIN_AUDIO finds the device and the render: the
// programs load them from the modules; tests and tools that link the
// backends in take them straight.
struct BackendMakers {
  std::unique_ptr<SoundBackend> (*open_device)(std::FILE* diagnostics,
                                               std::string* reason,
                                               const std::string& device_name,
                                               const SpeakerSettings& speaker);
  bool (*list_devices)(std::vector<std::string>* names, std::string* reason);
  std::unique_ptr<SoundBackend> (*open_file)(const std::string& path,
                                             std::FILE* diagnostics,
                                             std::string* reason,
                                             const SpeakerSettings& speaker);
};
inline constexpr BackendMakers kModuleBackends{
    OpenDeviceFromModule, ListDevicesFromModule, OpenFileFromModule};
inline constexpr BackendMakers kLinkedBackends{
    OpenDeviceBackend, ListPlaybackDevices, OpenFileBackend};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_BACKENDS_H_
