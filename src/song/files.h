// Channels and file control blocks: opening the song file (or a built-in
// device) for input by the file name rules, reading it byte by byte and line
// by line, and closing it.
#ifndef ZORVELIN_SONG_FILES_H_
#define ZORVELIN_SONG_FILES_H_

#include <cstdint>
#include <initializer_list>

#include "support/string_space.h"

namespace zorvelin {

class FileSystem;  // platform/files/file_system.h

class FileTable {
 public:
  static constexpr int16_t kSongChannel = 1;

  // File control blocks are taken from `space`'s file-control-block area;
  // files are opened through `files`.
  FileTable(StringSpace& space, FileSystem& files);
  ~FileTable();  // closes every open channel, ignoring refusals

  // Opens `name` for input on `channel` (record length -1 for the default).
  // Consumes `name` where it is an intermediate. Raises 5, 7, 52 to 57, 64,
  // 68, 70, 75, 76 and the critical-error codes.
  void OpenForInput(Text name, int16_t channel, int16_t record_length);
  // Closes each listed channel that is open; an empty list closes all.
  void CloseFile(std::initializer_list<int16_t> channels);
  void CloseAll();

  // -1 when no more data can be read from `channel`, else 0.
  int16_t AtEndOfFile(int16_t channel);
  // Reads one line of `channel` into the text variable `variable`.
  void ReadLine(int16_t channel, Text variable);

  bool IsOpen(int16_t channel) const;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SONG_FILES_H_
