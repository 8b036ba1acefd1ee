// A timeline as one self-contained web page that plays it: the piano roll
// (the picture's own drawing), a cursor that follows the sound, and the
// sound itself, made in the page by the same band-limited square wave as a
// WAV render. Bytes only; where they go is the caller's business.
#ifndef ZORVELIN_SOUND_HTML_WRITER_H_
#define ZORVELIN_SOUND_HTML_WRITER_H_

#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin {

// The document's first bytes, the same for every timeline: a render writes
// them first to find a disk already full.
std::string_view SongPageStart();

// The whole page: the title and length (`title` as UTF-8 text, as the
// picture shows it), play and pause, the position, the roll, and the
// timeline as data for the page's script. The script makes the sound at
// 48000 Hz exactly as the speaker synthesis does and offers window.zorvelin
// (samples, play, pause, seek, position, duration). Nothing is loaded from
// anywhere else.
std::string SongPage(const Timeline& timeline, std::string_view title);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_HTML_WRITER_H_
