// The program's main routine: the command tail, the usage screen, the way
// that reads, sequences and plays a song file, and the error handler that
// turns a missing file into a short message and hands every other error to
// the report. One Program is one run, built only on the core's ports: the
// Linux programs and the tests hand it a screen, files and sound of theirs.
#ifndef ZORVELIN_PROGRAM_PROGRAM_H_
#define ZORVELIN_PROGRAM_PROGRAM_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "numbers/number.h"
#include "runtime/console.h"
#include "runtime/data_segment.h"
#include "runtime/error_trap.h"
#include "runtime/screen.h"
#include "runtime/song_observer.h"
#include "runtime/string_space.h"
#include "song/reader.h"
#include "sound/music.h"
#include "sound/run_sound.h"

namespace zorvelin {

class FileSystem;
class SoundOpener;

// What the run needs from the machine around it.
struct ProgramPorts {
  std::vector<std::string> arguments;  // without the program name
  std::optional<std::string> no87;     // the value of NO87, when present
  Screen* screen = nullptr;
  ByteSink* out = nullptr;  // standard output
  bool stdout_is_console = false;
  bool stdin_is_console = false;
  // Waits for one key for the prompt after an error report; may be empty.
  std::function<void()> wait_for_key;
  FileSystem* files = nullptr;
  SoundOpener* sound = nullptr;
  // Hears what the reader, the sequencer and the error handler tell about the
  // song; null: nobody listens.
  SongObserver* observer = nullptr;
};

class Program {
 public:
  static constexpr std::string_view kCreditLine =
      "Written by: The zorvelin authors [https://zorvelin.example.org]";
  static constexpr std::string_view kContactLine =
      "Please send your questions and comments to: "
      "authors@zorvelin.example.org";
  // The longest line the console writes (of the usage screen): a screen
  // that cannot show it whole is driven as redirected output.
  static constexpr int kWidestLine = 72;

  explicit Program(ProgramPorts ports);
  ~Program();

  // Runs the program to its end and returns the exit status.
  int Run();
  // Once it has run: the error whose report ended the run (0 when none
  // did) and where that error was raised.
  uint16_t EndingError() const { return trap_.LastErrorCode(); }
  CodePlace EndingErrorPlace() const { return trap_.error_location(); }

  // From the signal-handling thread. The ending: silences the sound at
  // once and throws away what it was making; the sound stays as it is (not
  // closed by the main thread) while the returned lock is held, which is
  // until the process exits.
  [[nodiscard]] std::unique_lock<std::mutex> SilenceForEnding();
  // Around a stop of the process (Ctrl-Z): the tune goes on where it was.
  void PauseSound();
  void ResumeSound();

 private:
  void MainRoutine();
  void HandleError();
  [[noreturn]] void ShowUsage(int status);
  Text CommandTail();
  void RegisterHooks();
  void PausePrompt();
  // Drains and closes the sound without holding the lock the signal thread
  // takes, so that a device slow to close never delays a Ctrl-C.
  void CloseSound();
  int CloseSoundAfter(int status);
  void OpenSound();
  void SilenceLocked();

  ProgramPorts ports_;
  SongObserver quiet_observer_;
  SongObserver& observer_;
  DataSegment segment_;
  StringSpace space_;
  Console console_;
  ErrorTrap trap_;
  Numbers numbers_;
  FileTable files_;
  MusicState music_;
  // Set and cleared by the main thread; the signal thread reads it under
  // the lock.
  std::mutex sound_mutex_;
  std::unique_ptr<RunSound> sound_;

  float length_scale_ = 0.0f;
  Text argument_text_;
  SongTexts song_;
  Text song_copy_;
  Text music_string_;
  Text slash_question_;
  Text question_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PROGRAM_PROGRAM_H_
