// The program's main routine: the command tail, the usage screen, the road
// that reads, sequences and plays a song file, and the error handler that
// turns a missing file into a short message and hands every other error to
// the report. One Program is one run.
#ifndef ZORVELIN_DRIVER_PROGRAM_H_
#define ZORVELIN_DRIVER_PROGRAM_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/screen.h"
#include "numbers/number.h"
#include "files/file_table.h"
#include "song/reader.h"
#include "sound/music.h"
#include "runtime/console.h"
#include "runtime/data_segment.h"
#include "runtime/error_trap.h"
#include "runtime/string_space.h"

namespace zorvelin {

class FileSystem;
class ToneGenerator;

// The tone generator with the sound backend behind it. It is made only when
// a song is about to play, so that the usage screen and a missing file never
// open the audio device.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual ToneGenerator& generator() = 0;
};

// What the run needs from the machine around it.
struct ProgramServices {
  std::vector<std::string> arguments;  // without the program name
  std::optional<std::string> no87;     // the value of NO87, when present
  Screen* screen = nullptr;
  ByteSink* out = nullptr;  // standard output
  bool stdout_is_console = false;
  bool stdin_is_console = false;
  // Waits for one key for the prompt after an error report; may be empty.
  std::function<void()> wait_for_key;
  FileSystem* files = nullptr;
  // Null when the sound cannot be had (a refused render target, said
  // already): the run then ends with status 1 before anything plays.
  std::function<std::unique_ptr<SoundOutput>()> open_sound;
};

class Program {
 public:
  static constexpr std::string_view kCreditLine =
      "Written by: The zorvelin authors [https://zorvelin.example.org]";
  static constexpr std::string_view kContactLine =
      "Please send your questions and comments to: "
      "authors@zorvelin.example.org";

  explicit Program(ProgramServices services);
  ~Program();

  // Runs the program to its end and returns the exit status.
  int Run();

  // Silences the sound at once; safe from another thread (the signal
  // handler's), before the console is handed back and the process ends.
  void SilenceFromSignal();

 private:
  void MainRoutine();
  void HandleError();
  [[noreturn]] void ShowUsage(int status);
  Text CommandTail();
  void RegisterHooks();
  void PausePrompt();

  ProgramServices services_;
  DataSegment segment_;
  StringSpace space_;
  Console console_;
  ErrorTrap trap_;
  Numbers numbers_;
  FileTable files_;
  MusicState music_;
  std::unique_ptr<SoundOutput> sound_;
  std::atomic<ToneGenerator*> generator_{nullptr};

  float length_scale_ = 0.0f;
  Text argument_text_;
  SongTexts song_;
  Text song_copy_;
  Text music_string_;
  Text slash_question_;
  Text question_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_PROGRAM_H_
