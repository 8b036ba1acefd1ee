// A timeline as one self-contained web page that plays it: the piano roll
// (the picture's own drawing), a cursor that follows the sound, and the
// sound itself, made in the page by the same band-limited square wave as a
// WAV render. Bytes only; where they go is the caller's business.
#ifndef ZORVELIN_SOUND_HTML_WRITER_H_
#define ZORVELIN_SOUND_HTML_WRITER_H_

#include <span>
#include <string>
#include <string_view>

#include "sound/speaker_settings.h"
#include "sound/timeline.h"

namespace zorvelin {

// The document's first bytes, the same for every timeline: a render writes
// them first to find a disk already full.
std::string_view SongPageStart();

// The whole page: the title and length (`title` as UTF-8 text, as the
// picture shows it), play and pause, the position, the speaker model, the
// roll, and the timeline as data for the page's script. The script makes
// the sound at 48000 Hz exactly as the speaker synthesis does, runs it
// through the model's sections as the model stage does, and offers
// window.zorvelin (samples, play, pause, seek, position, duration, models,
// model, setModel). The page offers the `named` models (designed as the
// program runs them) and `chosen`, the run's own, which it plays first; a
// chosen model not among the named ones (a chain of the user's) comes
// last. Nothing is loaded from anywhere else.
std::string SongPage(const Timeline& timeline, std::string_view title,
                     const SpeakerModel& chosen,
                     std::span<const SpeakerModel> named);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_HTML_WRITER_H_
