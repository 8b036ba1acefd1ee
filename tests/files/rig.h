// One run's worth of files for a test: a data segment, its string space, a
// file system and the file table over them, made fresh for each case. Only
// the runtime and the file table are behind it.
#ifndef ZORVELIN_TESTS_FILES_RIG_H_
#define ZORVELIN_TESTS_FILES_RIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/fake_file_system.h"
#include "files/file_table.h"
#include "runtime/data_segment.h"
#include "runtime/string_space.h"

namespace zorvelin::testing {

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
  // Raises what opening raises.
  void Open(std::string_view name, int16_t channel = 1,
            int16_t record_length = -1) {
    table.OpenForInput(Intermediate(name), channel, record_length);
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

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_FILES_RIG_H_
