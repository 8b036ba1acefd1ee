// zorvelin-tune COMMANDS...: plays one music command string (the arguments
// joined by single blanks) through the program's own interpreter and tone
// generator, on the sound output that ZORVELIN_AUDIO selects.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "driver/audio_output.h"
#include "driver/command_options.h"
#include "driver/process_exit.h"
#include "driver/renamed_stream.h"
#include "driver/resource_failure.h"
#include "driver/signal_thread.h"
#include "driver/standard_descriptors.h"
#include "hints/hint_output.h"
#include "hints/tune_hint.h"
#include "program/command_tail.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "sound/music.h"
#include "sound/run_sound.h"
#include "sound/tone_generator.h"

namespace {

// The help, with the commands' ranges as the interpreter has them.
std::string Help() {
  using zorvelin::MusicLimits;
  const std::string length =
      "1 to " + std::to_string(MusicLimits::kLongestLength);
  const std::string note = "1 to " + std::to_string(MusicLimits::kTopNote);
  const std::string octave = "0 to " + std::to_string(MusicLimits::kTopOctave);
  const std::string tempo = std::to_string(MusicLimits::kLowestTempo) + " to " +
                            std::to_string(MusicLimits::kHighestTempo);
  return std::string(
      "Usage: zorvelin-tune COMMANDS...\n"
      "Plays a music command string; the arguments are joined by blanks.\n"
      "Without arguments, or with -h or --help alone, prints this text;\n"
      "-V or --version prints the version.\n"
      "\n"
      "  A to G    a note of the current octave; then # or + (sharp) or -\n"
      "            (flat), a length " +
      length +
      " and dots, each optional (C#8.)\n"
      "  N n       note n, " +
      note +
      " (0 is a rest); a length after \";\" (N37;8)\n"
      "  P n       a rest of length n, " +
      length +
      ", and optional dots\n"
      "  O n       octave " +
      octave +
      " (4 at the start); < and > step down and up\n"
      "  L n       default length " +
      length +
      ": 1 whole, 4 quarter (4 at the "
      "start)\n"
      "  T n       tempo " +
      tempo +
      " (120 at the start)\n"
      "  MN ML MS  articulation normal, legato, staccato\n"
      "  MF MB     foreground or background play\n"
      "  X         plays a variable's text; no variable can be named here,\n"
      "            so X (like \"=\" before a number) is always an error\n"
      "Blanks and case do not matter. Example: zorvelin-tune T180 L8 O3 "
      "CDEFGAB\\>C\n"
      "\n"
      "ZORVELIN_AUDIO selects the sound output: unset or auto (the audio\n"
      "device), device:NAME (the playback device NAME, as zorvelin\n"
      "--list-devices names them), none (silent, real time), file:PATH (a\n"
      ".wav, .flac or .ogg; or what was played: a .mid, .svg, .json, .grub\n"
      "or .html page titled with COMMANDS), speaker (the PC speaker;\n"
      "speaker:PATH for its device, a file or FIFO). ZORVELIN_VOLUME is the\n"
      "speaker's level, 0 to 100 percent (100). ZORVELIN_SPEAKER is the\n"
      "speaker model: ideal or unset (the exact square wave, the default),\n"
      "cone (a PC's small speaker in its case, 120 Hz to 4.3 kHz), piezo (a\n"
      "piezo beeper, a resonance at 2.5 kHz with Q 4), or a chain\n"
      "hpf:ORDER:HZ,lpf:ORDER:HZ (orders 1 to 16, 10 to 20000 Hz). The\n"
      "manual: man zorvelin-tune.\n"
      "On an error one line on standard error names it and the position of\n"
      "the command that raised it; the exit status is then 1. A hint about\n"
      "the command follows; ZORVELIN_HINTS=0 (or off, no, false) turns it\n"
      "off.\n");
}

void ReportError(uint16_t code, const std::size_t* command_position) {
  std::string_view message = zorvelin::MessageFor(code);
  if (command_position != nullptr) {
    std::fprintf(stderr, "%.*s at %zu\n", static_cast<int>(message.size()),
                 message.data(), *command_position + 1);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()),
                 message.data());
  }
}

// Plays `bytes` on `generator`; the exit status. With `hints`, an error's
// line is followed by the hint about its command.
int PlayTune(zorvelin::ToneGenerator& generator, std::span<const uint8_t> bytes,
             bool hints, zorvelin::MusicObserver* observer) {
  try {
    zorvelin::MusicState state;
    std::size_t command_position = 0;
    try {
      zorvelin::PlayMusic(state, generator, bytes, &command_position, observer);
    } catch (const zorvelin::RaisedError& raised) {
      // The error ends the run as it would end the program: what is still
      // queued or sounding is cut off.
      ReportError(raised.code(), &command_position);
      if (hints) {
        const std::string hint = zorvelin::TuneHint(
            {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
            command_position, raised.code());
        std::fputs(hint.c_str(), stderr);
      }
      generator.StopSound();
      return 1;
    }
    // Unlike the song player, which ends as soon as PlayMusic returns and so
    // cuts off the last note, the whole tune is heard.
    generator.WaitForEnd();
  } catch (const zorvelin::RaisedError& raised) {
    ReportError(raised.code(), nullptr);
    return 1;
  }
  return 0;
}

// What the signals do to a run of zorvelin-tune: a stop holds the tune's
// time still, an ending throws a render in progress away.
class TuneSignals final : public zorvelin::SignalListener {
 public:
  explicit TuneSignals(zorvelin::AudioOutput& audio) : audio_(audio) {}

  // The sound of the run, from when it plays until it is closed.
  void SetSound(zorvelin::RunSound* sound) {
    std::lock_guard lock(mutex_);
    sound_ = sound;
  }

  void Stopping() override {
    std::lock_guard lock(mutex_);
    if (sound_ != nullptr) {
      sound_->backend().Pause();
    }
  }
  void Continued() override {
    std::lock_guard lock(mutex_);
    if (sound_ != nullptr) {
      sound_->backend().Resume();
    }
  }
  [[noreturn]] void Ending(int signal_number) override {
    audio_.Abandon(signal_number);
    _exit(128 + signal_number);
  }

 private:
  zorvelin::AudioOutput& audio_;
  std::mutex mutex_;
  zorvelin::RunSound* sound_ = nullptr;
};

}  // namespace

// A thread or memory the run cannot get (a small address space) ends it
// with one line and status 1, never an abort.
int main(int argc, char** argv) try {
  zorvelin::OpenMissingStandardDescriptors();
  const zorvelin::RenamedStandardError renamed("zorvelin-tune");
  const bool hints = zorvelin::HintsWanted(std::getenv("ZORVELIN_HINTS"));
  // The options are read before any device is opened.
  const zorvelin::CommandOption option =
      zorvelin::ReadCommandOption({argv + 1, argv + argc}, false);
  if (argc < 2 || option == zorvelin::CommandOption::kHelp) {
    return zorvelin::PrintAnswer(Help(), stdout, stderr, "zorvelin-tune");
  }
  if (option == zorvelin::CommandOption::kVersion) {
    return zorvelin::PrintAnswer(zorvelin::VersionText("zorvelin-tune"), stdout,
                                 stderr, "zorvelin-tune");
  }
  if (const std::optional<std::string> refusal =
          zorvelin::OptionRefusal({argv + 1, argv + argc}, hints)) {
    std::fputs(refusal->c_str(), stderr);
    return 1;
  }
  std::optional<zorvelin::SoundSettings> settings =
      zorvelin::ReadSoundSettings(stderr);
  if (!settings) {
    return 1;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string text = zorvelin::JoinArguments(arguments);
  const std::span<const uint8_t> bytes = zorvelin::AsBytes(text);

  zorvelin::SignalThread signals;
  // A render's title is the music string itself.
  zorvelin::AudioOutput audio(std::move(settings->choice),
                              std::move(settings->speaker), nullptr, stderr,
                              text, zorvelin::kModuleBackends);
  TuneSignals on_signal(audio);
  signals.Start(on_signal);

  std::shared_ptr<zorvelin::SoundBackend> backend = audio.OpenSound();
  if (backend == nullptr) {
    std::fflush(stdout);
    signals.Stop();
    zorvelin::ExitProcess(1);
  }
  int status = 0;
  {
    zorvelin::RunSound sound(std::move(backend));
    on_signal.SetSound(&sound);
    status = PlayTune(sound.generator(), bytes, hints,
                      sound.backend().music_observer());
    on_signal.SetSound(nullptr);
  }
  // A played tune's render is put in place as the song player's is; a
  // failed run's is judged by Finish.
  if (status == 0 && !audio.CompleteSound()) {
    status = 1;
  }
  if (!audio.Finish()) {
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  signals.Stop();
  zorvelin::ExitProcess(status);
} catch (const std::exception& failure) {
  zorvelin::SayResourceFailure(stderr, "zorvelin-tune", failure);
  zorvelin::ExitProcess(1);
}
