// Arbitrary song file bytes through a whole run of the program: the reader,
// the sequencer and the music interpreter, with the tone generator on
// simulated time and a budget of ticks and events per input.
//
// The first byte chooses how the run is set up (bit 0: NO87, empty, so
// software arithmetic; bit 1: standard output is the console; bit 2: the
// song file is a character device, read a byte at a time; bit 3: NO87 with
// the value that follows, up to a zero byte, as no environment value holds
// one); the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "program/program.h"
#include "program/sound_opener.h"
#include "runtime/error.h"
#include "runtime/error_trap.h"
#include "runtime/screen.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

// A file system whose every file holds the input's bytes.
class OneFileSystem final : public FileSystem {
 public:
  OneFileSystem(std::string_view bytes, bool character_device)
      : bytes_(bytes), character_device_(character_device) {}

  char CurrentDrive() override { return 'C'; }
  std::optional<std::string> CurrentDirectory(char drive) override {
    if (drive != 'C') {
      return std::nullopt;
    }
    return std::string("SONGS");
  }
  HostStatus Open(std::string_view, FileHandle& handle) override {
    if (open_) {
      Fail("the song file was opened twice");
    }
    open_ = true;
    at_ = 0;
    handle = kHandle;
    return {};
  }
  HostStatus Read(FileHandle handle, std::span<uint8_t> into,
                  uint16_t& count) override {
    count = 0;
    if (handle != kHandle || !open_) {
      Fail("a read on a handle that is not open");
    }
    const std::size_t n = std::min(into.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, into.data());
    at_ += n;
    count = static_cast<uint16_t>(n);
    return {};
  }
  HostStatus Close(FileHandle handle) override {
    if (handle != kHandle || !open_) {
      Fail("a close of a handle that is not open");
    }
    open_ = false;
    return {};
  }
  uint16_t DeviceInformation(FileHandle) override {
    return character_device_ ? device_info::kCharacterDevice : 0x0002;
  }
  HostStatus SetRawMode(FileHandle) override { return {}; }
  std::optional<HostError> ExtendedError() override { return std::nullopt; }
  PortOpen OpenSerialPort(int, std::string_view, FileHandle&) override {
    return PortOpen::kUnavailable;
  }

 private:
  static constexpr FileHandle kHandle = 5;
  std::string_view bytes_;
  bool character_device_;
  bool open_ = false;
  std::size_t at_ = 0;
};

class CollectingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

// The ports of the simulated sound as the run's backend.
class SimulatedBackend final : public SoundBackend {
 public:
  SimulatedBackend() : sound_(kTickBudget, kEventBudget) {}
  SpeakerPort& speaker() override { return sound_.speaker; }
  TimerPort& timer() override { return sound_.timer; }

  // About 34 s of music, or 64 notes and gaps, whichever comes first.
  static constexpr uint32_t kTickBudget = 20000;
  static constexpr uint32_t kEventBudget = 64;

 private:
  SimulatedPorts sound_;
};

class SimulatedOpener final : public SoundOpener {
 public:
  std::shared_ptr<SoundBackend> OpenSound() override {
    opened = true;
    return std::make_shared<SimulatedBackend>();
  }
  bool opened = false;
};

// The errors a song file can lead to: bad values (5), a value too large
// (6), a bad suffix (13), a song too large for the string space (14).
bool IsASongError(uint16_t code) {
  return code == error::kIllegalFunctionCall || code == error::kOverflow ||
         code == error::kTypeMismatch || code == error::kOutOfStringSpace;
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  if (size == 0) {
    return 0;
  }
  const uint8_t options = data[0];
  std::string_view song(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<std::string> no87;
  if (options & 1) {
    no87 = "";
  }
  if (options & 8) {
    const std::size_t end = std::min(song.find('\0'), song.size());
    no87 = std::string(song.substr(0, end));
    song.remove_prefix(std::min(end + 1, song.size()));
  }

  MemoryScreen screen(80, 25);
  CollectingSink out;
  OneFileSystem files(song, (options & 4) != 0);
  SimulatedOpener sound;
  ProgramPorts ports;
  ports.arguments = {"song.txt"};
  ports.no87 = no87;
  ports.screen = &screen;
  ports.out = &out;
  ports.stdout_is_console = (options & 2) != 0;
  ports.files = &files;
  ports.sound = &sound;

  // What the run did is judged by its own state, never by a text in its
  // output: a value of NO87 can hold any text, which the run echoes.
  int status = -1;
  uint16_t ending_error = 0;
  CodePlace ending_place;
  try {
    Program program(std::move(ports));
    status = program.Run();
    ending_error = program.EndingError();
    ending_place = program.EndingErrorPlace();
  } catch (const BudgetSpent&) {
    return 0;  // a long tune, cut short; nothing more to check
  }

  // A value of NO87 is echoed first, without its leading blanks.
  if (no87) {
    const std::size_t start =
        std::min(no87->find_first_not_of(' '), no87->size());
    if (start < no87->size() &&
        !out.out.starts_with(no87->substr(start) + "\r\n")) {
      Fail("the value of NO87 was not echoed first");
    }
  }
  if (ending_error == error::kStringSpaceCorrupt) {
    Fail("the string space was found damaged");
  }
  if (status == kExitSuccess) {
    if (ending_error != 0) {
      Fail("a run that ended well with an error");
    }
    if (!sound.opened) {
      Fail("a run ended well without playing");
    }
    // The tune was heard; the last thing said is "Done playing.".
    const bool said = (options & 2) != 0
                          ? screen.Row(1).starts_with("Done playing.")
                          : out.out.ends_with("Done playing.\r\n");
    if (!said) {
      Fail("a run that ended well did not say \"Done playing.\"");
    }
  } else if (status == kExitFailure) {
    if (!IsASongError(ending_error)) {
      Fail("a failed run ended in an error other than the song errors");
    }
    // Its report is the last thing written.
    if (!out.out.ends_with(
            ErrorTrap::FormatReport(ending_error, ending_place))) {
      Fail("a failed run did not end with the report of its error");
    }
  } else {
    Fail("an exit status other than 0 or 1");
  }
  return 0;
}
