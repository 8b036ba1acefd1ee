/*
 * Draws a timeline as an SVG piano roll, with time running left to right in stacked rows and pitch
 * upwards within each row. The frame comes first, fixing the note range, the row length and the
 * picture's size; the drawing then takes all its coordinates from that frame, so both must come
 * from the same timeline. The heading is shortened and escaped before it reaches the drawing,
 * which inserts it as it stands. The drawing itself has no enclosing svg element: PianoRoll adds
 * that and the XML declaration around it.
 */
#include "sound/svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace zorvelin {

namespace {

using Layout = PianoRollLayout;

// Fixed-point digits that do not depend on the locale.
std::string Fixed(double value, int digits) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::fixed, digits);
  // to_chars writes no terminating zero, so the end of the digits comes from result.ptr.
  return std::string(text, result.ptr);
}

// `text` (UTF-8, as Utf8Text makes it) as XML character data: the markup
// characters as entities, and what UTF-8 can carry but XML 1.0 does not
// allow as U+FFFD: the controls but TAB, LF and CR, and the noncharacters
// U+FFFE and U+FFFF.
std::string Escaped(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Near the end of the text substr gives fewer than three bytes, which then match neither
    // noncharacter.
    const std::string_view three = text.substr(i, 3);
    if (three == "\xEF\xBF\xBE" || three == "\xEF\xBF\xBF") {
      escaped += kReplacement;
      // With the loop's own increment this passes over all three bytes of the character.
      i += 2;
      continue;
    }
    // The cast matters where char is signed: the bytes of a multi-byte character would be negative
    // there and be taken for controls.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' &&
        c != '\r') {
      escaped += kReplacement;
      continue;
    }
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The title as text, cut short after kTitleCharacters characters.
std::string ShortTitle(std::string_view bytes) {
  const std::string text = Utf8Text(bytes);
  int characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character begins at every byte that does not continue one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 &&
        characters++ == Layout::kTitleCharacters) {
      // The cut falls where character kTitleCharacters + 1 begins, so a title of exactly
      // kTitleCharacters stays whole and no character is split. The ellipsis comes on top of the
      // count.
      return text.substr(0, i) + "\xE2\x80\xA6";
    }
  }
  return text;
}

// Minutes, seconds and hundredths: "1:02.35".
std::string Clock(double seconds, bool hundredths) {
  // Rounding to whole units before splitting lets the carry run through: 59.996 s becomes 6000
  // hundredths and reads 1:00.00, not 0:60.00.
  const long long units = std::llround(seconds * (hundredths ? 100 : 1));
  const long long per_second = hundredths ? 100 : 1;
  const long long whole = units / per_second;
  char text[48];
  if (hundredths) {
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", whole / 60,
                  whole % 60, units % per_second);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// Note numbers divisible by 12 are Cs, so the remainders 1, 3, 6, 8 and 10 are the sharps.
bool IsBlackKey(int note) {
  switch (note % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

}  // namespace

// An XML declaration is only allowed at the very start of a document, so nothing may be written
// before this.
std::string_view PianoRollStart() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

PianoRollFrame FramePianoRoll(const Timeline& timeline) {
  // The range starts inside out, so that the first note found sets both ends; if it is still so
  // after the loop, there was no note.
  int lowest = 127;
  int highest = 0;
  for (const Stretch& stretch : timeline.stretches) {
    if (auto note = stretch.midi_note()) {
      lowest = std::min<int>(lowest, *note);
      highest = std::max<int>(highest, *note);
    }
  }
  // Without a note the frame still gets one octave to draw, 60 to 71.
  if (lowest > highest) {
    lowest = highest = 60;
  }
  PianoRollFrame frame;
  // Whole octaves, C at the bottom.
  frame.bottom_note = lowest / 12 * 12;
  // Notes 61 to 74, for example, give a frame from 60 to 83, which is 24 lanes.
  frame.top_note = highest / 12 * 12 + 11;
  frame.range_pixels =
      (frame.top_note - frame.bottom_note + 1) * Layout::kSemitonePixels;

  const double length_seconds =
      static_cast<double>(timeline.length_ticks) / kTicksPerSecond;
  // A short timeline gets a single row cut to its length in whole seconds, rounded up. The minimum
  // of 1 keeps an empty timeline from making a row of no width and a division by zero in rows_of.
  int row_seconds =
      length_seconds > Layout::kRowSeconds
          ? Layout::kRowSeconds
          : std::max(1, static_cast<int>(std::ceil(length_seconds)));
  frame.row_pixels = frame.range_pixels + Layout::kBelowRowPixels;
  const auto rows_of = [&](int seconds) {
    return std::max(1, static_cast<int>(std::ceil(length_seconds / seconds)));
  };
  // Rows longer by a second at a time until the picture is no higher than
  // it may be, and never wider.
  constexpr int kLongestRowSeconds =
      (Layout::kMostPixels - Layout::kLeftPixels - Layout::kRightPixels) /
      Layout::kPixelsPerSecond;
  // The width limit ends the search even if the height is still above its own. One more second
  // need not save a row: 100 s takes 10 rows at 10 s and at 11 s, and 9 at 12 s.
  while (row_seconds < kLongestRowSeconds &&
         Layout::kTitlePixels + rows_of(row_seconds) * frame.row_pixels >
             Layout::kMostPixels) {
    ++row_seconds;
  }
  frame.row_seconds = row_seconds;
  frame.rows = rows_of(row_seconds);
  frame.width = Layout::kLeftPixels +
                frame.row_seconds * Layout::kPixelsPerSecond +
                Layout::kRightPixels;
  frame.height = Layout::kTitlePixels + frame.rows * frame.row_pixels;
  return frame;
}

std::string PianoRollHeading(const Timeline& timeline, std::string_view title) {
  const double length_seconds =
      static_cast<double>(timeline.length_ticks) / kTicksPerSecond;
  // Shortening comes before escaping, so that the cut cannot fall inside an entity and an entity
  // counts as one character.
  return Escaped(ShortTitle(title)) + " \xE2\x80\x94 " +
         Clock(length_seconds, true);
}

std::string PianoRoll(const Timeline& timeline, std::string_view title) {
  const PianoRollFrame frame = FramePianoRoll(timeline);
  std::string svg(PianoRollStart());
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(frame.width) + "\" height=\"" +
         std::to_string(frame.height) + "\" viewBox=\"0 0 " +
         std::to_string(frame.width) + " " + std::to_string(frame.height) +
         "\" font-family=\"sans-serif\" font-size=\"10\">\n";
  svg += PianoRollDrawing(timeline, frame, PianoRollHeading(timeline, title));
  svg += "</svg>\n";
  return svg;
}

std::string PianoRollDrawing(const Timeline& timeline,
                             const PianoRollFrame& frame,
                             std::string_view heading) {
  const int bottom = frame.bottom_note;
  const int top = frame.top_note;
  const int range_pixels = frame.range_pixels;
  const int row_seconds = frame.row_seconds;
  const int rows = frame.rows;
  const int row_pixels = frame.row_pixels;
  const auto row_top = [&](int row) {
    return Layout::kTitlePixels + row * row_pixels;
  };
  // Takes seconds from the start of the timeline, not of the row: with rows of 10 s, 23 s in row 2
  // lies 3 s right of the plot's left edge.
  const auto x_of = [&](double seconds, int row) {
    return Layout::kLeftPixels +
           (seconds - static_cast<double>(row) * row_seconds) *
               Layout::kPixelsPerSecond;
  };

  std::string svg;
  // The heading must already be escaped, as PianoRollHeading returns it; escaping it again here
  // would show the entities as text.
  svg += "<title>" + std::string(heading) + "</title>\n";
  // SVG paints in document order, so the background has to come before everything visible.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + std::to_string(Layout::kLeftPixels) +
         "\" y=\"26\" font-size=\"16\">" + std::string(heading) + "</text>\n";

  const int plot_width = row_seconds * Layout::kPixelsPerSecond;
  for (int row = 0; row < rows; ++row) {
    const int y0 = row_top(row);
    svg += "<g class=\"row\">\n";
    svg += "<rect x=\"" + std::to_string(Layout::kLeftPixels) + "\" y=\"" +
           std::to_string(y0) + "\" width=\"" + std::to_string(plot_width) +
           "\" height=\"" + std::to_string(range_pixels) +
           "\" fill=\"#fafafa\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n";
    for (int note = top; note >= bottom; --note) {
      const int y = y0 + (top - note) * Layout::kSemitonePixels;
      if (IsBlackKey(note)) {
        svg += "<rect x=\"" + std::to_string(Layout::kLeftPixels) + "\" y=\"" +
               std::to_string(y) + "\" width=\"" + std::to_string(plot_width) +
               "\" height=\"" + std::to_string(Layout::kSemitonePixels) +
               "\" fill=\"#ececec\"/>\n";
      }
      if (note % 12 == 0) {
        // The C's lane is named, and ruled along its foot.
        const int foot = y + Layout::kSemitonePixels;
        svg += "<line x1=\"" + std::to_string(Layout::kLeftPixels) +
               "\" y1=\"" + std::to_string(foot) + "\" x2=\"" +
               std::to_string(Layout::kLeftPixels + plot_width) + "\" y2=\"" +
               std::to_string(foot) +
               "\" stroke=\"#b0b0b0\" stroke-width=\"0.5\"/>\n";
        svg += "<text class=\"pitch\" x=\"" +
               std::to_string(Layout::kLeftPixels - 4) + "\" y=\"" +
               std::to_string(foot) + "\" text-anchor=\"end\">" +
               MidiNoteName(static_cast<uint8_t>(note)) + "</text>\n";
      }
    }
    // The last line closes the row on its right, so its time is also the first one of the next
    // row.
    for (int second = 0; second <= row_seconds; ++second) {
      const int x = Layout::kLeftPixels + second * Layout::kPixelsPerSecond;
      svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"" +
             std::to_string(y0) + "\" x2=\"" + std::to_string(x) + "\" y2=\"" +
             std::to_string(y0 + range_pixels) +
             "\" stroke=\"#d0d0d0\" stroke-width=\"0.5\"/>\n";
      svg += "<text class=\"time\" x=\"" + std::to_string(x) + "\" y=\"" +
             std::to_string(y0 + range_pixels + 12) +
             "\" text-anchor=\"middle\">" +
             Clock(static_cast<double>(row * row_seconds + second), false) +
             "</text>\n";
    }
    svg += "</g>\n";
  }

  // The bars follow after the last row is complete, so they lie over the lanes and grid lines.
  for (const Stretch& stretch : timeline.stretches) {
    const std::optional<uint8_t> note = stretch.midi_note();
    if (!note) {
      continue;
    }
    const double start =
        static_cast<double>(stretch.start_ticks) / kTicksPerSecond;
    // The end is summed in ticks before the division, so a stretch starting at that tick gets the
    // very same value and the bars meet without a gap.
    const double end =
        static_cast<double>(stretch.start_ticks + stretch.ticks) /
        kTicksPerSecond;
    // The tip gives the whole note's start and length, and is repeated on each of its bars.
    const std::string tip = "<title>" + MidiNoteName(*note) + " " +
                            Fixed(stretch.freq_hz(), 1) + " Hz at " +
                            Fixed(start, 3) + " s for " +
                            Fixed(end - start, 3) + " s</title>";
    // One bar for each row the note sounds in.
    for (int row = static_cast<int>(start / row_seconds);
         row < rows && row * row_seconds < end; ++row) {
      // The note is clipped to this row: with rows of 10 s, a note from 8 s to 13 s gives a bar
      // from 8 to 10 in row 0 and one from 10 to 13 in row 1.
      const double from =
          std::max(start, static_cast<double>(row) * row_seconds);
      const double to =
          std::min(end, static_cast<double>(row + 1) * row_seconds);
      // A stretch of no length leaves no bar.
      if (to <= from) {
        continue;
      }
      // The same reckoning as for the lanes above, so a bar fills its note's lane exactly.
      const int y = row_top(row) + (top - *note) * Layout::kSemitonePixels;
      svg += "<rect class=\"note\" x=\"" + Fixed(x_of(from, row), 3) +
             "\" y=\"" + std::to_string(y) + "\" width=\"" +
             Fixed((to - from) * Layout::kPixelsPerSecond, 3) + "\" height=\"" +
             std::to_string(Layout::kSemitonePixels) + "\" fill=\"#2a6fb0\">" +
             tip + "</rect>\n";
    }
  }
  return svg;
}

}  // namespace zorvelin
