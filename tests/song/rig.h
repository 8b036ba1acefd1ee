// One run's worth of song input for a test: a data segment, its string space,
// a file system and the file table over them, made fresh for each case; and
// the same with the reader's console and texts.
#ifndef ZORVELIN_TESTS_SONG_RIG_H_
#define ZORVELIN_TESTS_SONG_RIG_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/fake_file_system.h"
#include "files/file_table.h"
#include "raised.h"
#include "runtime/console.h"
#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/screen.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/string_space.h"
#include "song/reader.h"
#include "string_sink.h"

namespace zorvelin::testing {

// The code an action raises, 0 when it returns.
inline int ErrorOf(const std::function<void()>& action) {
  return RaisedBy(action).value_or(0);
}

// The block that a text of `length` bytes takes in the string space.
inline int BlockBytes(int length) {
  return length == 0 ? 0 : 2 + ((length + 1) & ~1);
}

template <typename Files = FakeFileSystem>
struct Rig {
  DataSegment segment;
  StringSpace space{segment};
  Files files;
  FileTable table{space, files};

  Rig() = default;
  template <typename... Args>
  explicit Rig(Args&&... args)
      : files(std::forward<Args>(args)...), table(space, files) {}

  // A name as the command tail hands it over: an intermediate text.
  Text Intermediate(std::string_view bytes) {
    return space.MakeIntermediate(AsBytes(bytes));
  }
  int Open(std::string_view name, int16_t channel = 1,
           int16_t record_length = -1) {
    return ErrorOf([&] {
      table.OpenForInput(Intermediate(name), channel, record_length);
    });
  }
  // Every line of `channel` until its end.
  std::vector<std::string> Lines(int16_t channel = 1) {
    std::vector<std::string> lines;
    Text line = space.NewVariable();
    while (table.AtEndOfFile(channel) == 0) {
      table.ReadLine(channel, line);
      lines.push_back(space.ToString(line));
    }
    return lines;
  }
};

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

  // Reads the song named `name`; the driver's copy of the command tail is
  // held meanwhile, as in the program.
  int Read(std::string_view name) {
    space.AssignText(tail, this->Intermediate(name));
    return ErrorOf([&] {
      ReadSong({space, console, site, nobody}, table, texts,
               this->Intermediate(name));
    });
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
