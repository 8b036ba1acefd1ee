// Renders what was played, rather than its sound: the score as a MIDI file,
// or what the speaker did as a piano-roll picture, a JSON timeline, a boot
// tune or a web page that plays the song, chosen by the target's extension.
// Simulated time, as fast as the CPU allows, under the same rules as a
// sound file's render.
#ifndef ZORVELIN_PLATFORM_AUDIO_TIMELINE_BACKEND_H_
#define ZORVELIN_PLATFORM_AUDIO_TIMELINE_BACKEND_H_

#include <memory>
#include <string>
#include <string_view>

#include "sound/sound_backend.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

// Whether `path` ends in .mid, .svg, .json, .grub or .html (in any case):
// the names this backend renders.
bool IsTimelineName(const std::string& path);

// The render to `path` (IsTimelineName), titled `title` (the song's name:
// the MIDI track name, the picture's and the JSON's title), or null with
// the reason: the refusals of RenderTarget::Open. A page plays the song
// through `speaker`'s model and offers the named models beside it; the
// other formats record what the speaker was told, whatever its model. The
// file is written when
// Finish completes the run, in one go, after its first bytes, which are
// written at once so that a disk already full is found before the tune.
std::unique_ptr<SoundBackend> OpenTimelineBackend(
    const std::string& path, std::string_view title,
    const SpeakerSettings& speaker, std::string* reason);

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_TIMELINE_BACKEND_H_
