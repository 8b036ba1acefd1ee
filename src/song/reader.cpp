#include "song/reader.h"

#include <cmath>

#include "files/file_table.h"
#include "runtime/call_sites.h"
#include "runtime/console.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/text_primitives.h"

namespace zorvelin {
namespace {

constexpr int16_t kTab = 9;

// A position held as a Single, rounded half to even where a 16-bit start is
// needed.
int16_t AsPosition(float position) {
  return static_cast<int16_t>(std::nearbyint(position));
}

}  // namespace

void ReadSong(const SongContext& context, FileTable& files,
              const SongTexts& texts, Text name) {
  StringSpace& space = context.space;
  CallSite& site = context.site;
  const Text comma = space.Literal(",");
  site.Enter(call_site::kReaderStartList);
  space.AssignText(texts.value_list, comma);
  context.observer.OpeningSong();
  site.Enter(call_site::kReaderOpen);
  files.OpenForInput(name, FileTable::kSongChannel, -1);
  context.observer.SongOpened();
  site.Enter(call_site::kReaderSayParsing);
  context.console.PrintText("parsing.");
  while (true) {
    site.Enter(call_site::kReaderAtEnd);
    if (files.AtEndOfFile(FileTable::kSongChannel) == -1) {
      break;
    }
    site.Enter(call_site::kReaderReadLine);
    files.ReadLine(FileTable::kSongChannel, texts.current_line);
    site.Enter(call_site::kReaderTakeField);
    space.AssignText(texts.last_field,
                     LastField(space, site, texts.current_line));
    context.observer.LineRead(space.Bytes(texts.current_line),
                              space.Bytes(texts.last_field));
    site.Enter(call_site::kReaderAppendField);
    space.AssignText(
        texts.value_list,
        Concat(space, Concat(space, texts.value_list, texts.last_field),
               comma));
  }
  site.Enter(call_site::kReaderClose);
  files.CloseFile({FileTable::kSongChannel});
}

Text LastField(StringSpace& space, CallSite& site, Text line) {
  space.EnterProcedure();
  const Text result = space.NewVariable();
  // The procedure works on its parameter; an expression handed in is first
  // stored in a local of its own, as a parameter is.
  Text parameter = line;
  if (space.IsIntermediate(line)) {
    parameter = space.NewVariable();
    space.AssignText(parameter, line);
  }
  site.Enter(call_site::kLastFieldHasTab);
  if (FindText(space, parameter, CharFromCode(space, kTab)) > 0) {
    // The search goes from TAB to TAB: `field_start` is where the field
    // after the last TAB found so far begins, `next_start` where the next
    // search begins (1 again once no TAB is left: FindText gives 0, plus 1).
    float field_start = 1.0f;
    float next_start = 1.0f;
    do {
      field_start = next_start;
      site.Enter(call_site::kLastFieldNextTab);
      const int16_t found = FindText(space, AsPosition(field_start), parameter,
                                     CharFromCode(space, kTab));
      // The position after the TAB, added in 16 bits as the machine did.
      next_start = static_cast<int16_t>(static_cast<uint16_t>(found) + 1u);
    } while (next_start != 1.0f);
    site.Enter(call_site::kLastFieldCut);
    space.AssignText(
        result, Substring(space, parameter, AsPosition(field_start), 32767));
  }
  const Text value = space.ReturnText(result);
  space.LeaveProcedure();
  return value;
}

}  // namespace zorvelin
