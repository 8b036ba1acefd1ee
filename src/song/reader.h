// The song file reader: turns the song file into the value list, a comma
// followed by the last field of every line and a comma.
#ifndef ZORVELIN_SONG_READER_H_
#define ZORVELIN_SONG_READER_H_

#include "runtime/error.h"
#include "runtime/string_space.h"

namespace zorvelin {

class FileTable;
struct SongContext;

// The program-wide text variables the reader works in.
struct SongTexts {
  Text value_list;
  Text current_line;
  Text last_field;
};

// The reader's own steps: value list = ","; open `name` on the song channel;
// "parsing."; while not at the end, read a line and append its last field and
// a comma; close. Its calls are the program's own, marked on the context's
// call site; each line and its last field are reported to its observer.
// Raises what opening and reading the file raise (kFileNotFound,
// kPathNotFound, kBadFileName, kPathFileAccessError ...) and
// kOutOfStringSpace when the value list does not fit.
void ReadSong(const SongContext& context, FileTable& files,
              const SongTexts& texts, Text name);

// The part of `line` after its last TAB, or the empty text when it has none,
// handed back as a procedure text result.
Text LastField(StringSpace& space, CallSite& site, Text line);

}  // namespace zorvelin

#endif  // ZORVELIN_SONG_READER_H_
