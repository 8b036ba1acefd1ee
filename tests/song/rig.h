// One run of the reader for a test: the files of one run (files/rig.h) with
// the reader's console and texts.
#ifndef ZORVELIN_TESTS_SONG_RIG_H_
#define ZORVELIN_TESTS_SONG_RIG_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/rig.h"
#include "runtime/console.h"
#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/screen.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/string_space.h"
#include "song/reader.h"
#include "support/string_sink.h"

namespace zorvelin::testing {

// One run of the reader as the driver makes it, over any file system.
template <typename Files>
struct ReaderRig : Rig<Files> {
  using Base = Rig<Files>;
  using Base::space;
  using Base::table;

  template <typename... Args>
  explicit ReaderRig(Args&&... args) : Base(std::forward<Args>(args)...) {
    texts.value_list = space.NewVariable();
    texts.current_line = space.NewVariable();
    texts.last_field = space.NewVariable();
    tail = space.NewVariable();
  }

  // Reads the song named `name`, raising what the reader raises; the
  // driver's copy of the command tail is held meanwhile, as in the program.
  void Read(std::string_view name) {
    space.AssignText(tail, this->Intermediate(name));
    ReadSong({space, console, site, nobody}, table, texts,
             this->Intermediate(name));
  }
  std::string List() { return space.ToString(texts.value_list); }

  MemoryScreen screen{80, 25};
  StringSink out;
  Console console{screen, out, false};
  CallSite site;
  SongObserver nobody;
  SongTexts texts;
  Text tail;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SONG_RIG_H_
