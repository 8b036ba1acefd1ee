// The song file reader's own procedure: the last field of a line.
#ifndef ZORVELIN_SONG_READER_H_
#define ZORVELIN_SONG_READER_H_

#include "support/error.h"
#include "support/string_space.h"

namespace zorvelin {

// The part of `line` after its last TAB, or the empty text when it has none,
// handed back as a procedure text result. Its calls are the program's own,
// marked on `site`.
Text LastField(StringSpace& space, CallSite& site, Text line);

}  // namespace zorvelin

#endif  // ZORVELIN_SONG_READER_H_
