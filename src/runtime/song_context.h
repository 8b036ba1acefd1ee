// The run's services that every step along a song works with: the string
// space its texts live in, the console it prints on, the call site the
// error report names, and the observer that hears how the song goes.
#ifndef ZORVELIN_RUNTIME_SONG_CONTEXT_H_
#define ZORVELIN_RUNTIME_SONG_CONTEXT_H_

namespace zorvelin {

class CallSite;
class Console;
class SongObserver;
class StringSpace;

struct SongContext {
  StringSpace& space;
  Console& console;
  CallSite& site;
  SongObserver& observer;
};

}  // namespace zorvelin

#endif  // ZORVELIN_RUNTIME_SONG_CONTEXT_H_
