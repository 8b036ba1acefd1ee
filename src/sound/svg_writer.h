// A timeline as a piano roll in SVG: time across with the seconds marked,
// pitch up with every C named, one bar for each sounding stretch. Bytes
// only; where they go is the caller's business.
#ifndef ZORVELIN_SOUND_SVG_WRITER_H_
#define ZORVELIN_SOUND_SVG_WRITER_H_

#include <string>
#include <string_view>

#include "sound/timeline.h"

namespace zorvelin {

// The layout, in pixels. A long song is laid out in rows of kRowSeconds, one
// under the other, so that a note keeps its size however long the song is;
// a song shorter than a row gets one row of its length rounded up to a
// whole second. Every row spans the same pitches: from the C at or below
// the lowest note to the B above the C at or below the highest (C4 to B4
// for a song without notes).
struct PianoRollLayout {
  static constexpr int kPixelsPerSecond = 60;
  static constexpr int kRowSeconds = 20;
  static constexpr int kSemitonePixels = 6;
  static constexpr int kLeftPixels = 48;  // the C names
  static constexpr int kRightPixels = 16;
  static constexpr int kTitlePixels = 40;  // above the first row
  // Below each row: the seconds' names and the space to the next row.
  static constexpr int kBelowRowPixels = 28;
  // A title longer than this many characters is cut short.
  static constexpr int kTitleCharacters = 80;
  // The most pixels a side that rsvg-convert (cairo) draws: a song too long
  // for that many rows of kRowSeconds gets fewer, longer rows instead.
  static constexpr int kMostPixels = 32767;
};

// The document's first bytes, the same for every timeline: a render writes
// them first to find a disk already full.
std::string_view PianoRollStart();

// Where the picture's parts stand, worked out from the timeline: the range
// of notes (whole octaves) and the rows.
struct PianoRollFrame {
  int bottom_note = 60;  // MIDI note of the lowest lane, a C
  int top_note = 71;     // and of the highest, a B
  int range_pixels = 0;  // the height of a row's lanes
  int row_seconds = 1;
  int rows = 1;
  int row_pixels = 0;  // from one row's top to the next one's
  int width = 0;
  int height = 0;
};
PianoRollFrame FramePianoRoll(const Timeline& timeline);

// The picture's title as markup text: `title` and the song's length.
std::string PianoRollHeading(const Timeline& timeline, std::string_view title);

// What the <svg> element holds (the title, the rows, the notes), for a
// document that opens the element its own way, as the song page does.
std::string PianoRollDrawing(const Timeline& timeline,
                             const PianoRollFrame& frame,
                             std::string_view heading);

// The whole picture. A note's bar is a <rect class="note"> from its onset
// to its end, at x = kLeftPixels + kPixelsPerSecond x (seconds from the
// row's start) and y = the row's top + kSemitonePixels x (highest pitch of
// the range - the note); the row's top is kTitlePixels + the row's number x
// (the range's height + kBelowRowPixels). A note that runs past the end of
// its row goes on at the start of the next one, as a bar of its own. The
// title, shown above the first row, is `title` and the song's length.
std::string PianoRoll(const Timeline& timeline, std::string_view title);

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SVG_WRITER_H_
