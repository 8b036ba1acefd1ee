#include "program/program.h"

#include <string_view>

#include "program/command_tail.h"
#include "program/sound_opener.h"
#include "runtime/ascii.h"
#include "runtime/call_sites.h"
#include "runtime/song_context.h"
#include "runtime/text_primitives.h"
#include "sequencer/play_song.h"
#include "sound/music.h"
#include "sound/tone_generator.h"

namespace zorvelin {
namespace {

constexpr std::string_view kUsage[] = {
    "",
    "Syntax: zorvelin filename",
    "",
    "filename:  the name of the file to be read (read the doc for more info)",
    "",
    "",
    Program::kCreditLine,
    Program::kContactLine,
};

constexpr bool NoLineWiderThan(int width) {
  for (std::string_view line : kUsage) {
    if (static_cast<int>(line.size()) > width) {
      return false;
    }
  }
  return true;
}
static_assert(NoLineWiderThan(Program::kWidestLine) &&
              !NoLineWiderThan(Program::kWidestLine - 1));

}  // namespace

Program::Program(ProgramPorts ports)
    : ports_(std::move(ports)),
      observer_(ports_.observer != nullptr ? *ports_.observer
                                           : quiet_observer_),
      space_(segment_),
      console_(*ports_.screen, *ports_.out, ports_.stdout_is_console),
      trap_(console_, *ports_.out),
      numbers_(space_, ports_.no87.has_value()),
      files_(space_, *ports_.files) {
  argument_text_ = space_.NewVariable();
  song_.value_list = space_.NewVariable();
  song_.current_line = space_.NewVariable();
  song_.last_field = space_.NewVariable();
  song_copy_ = space_.NewVariable();
  music_string_ = space_.NewVariable();
  slash_question_ = space_.Literal("/?");
  question_ = space_.Literal("?");
  RegisterHooks();
}

Program::~Program() { CloseSound(); }

void Program::RegisterHooks() {
  ErrorTrap::Hooks& hooks = trap_.hooks();
  // The failed operation's intermediate texts are of no further use.
  hooks.error_reset = [this] { space_.ReleaseIntermediates(); };
  hooks.close_files = [this] { files_.CloseAll(); };
  hooks.stop_sound = [this] {
    if (sound_) {
      sound_->generator().StopSound();
    }
  };
  hooks.hand_back = [this] {
    if (trap_.LastErrorCode() != 0) {
      PausePrompt();
    }
    console_.HandBack();
  };
}

int Program::Run() {
  // The NO87 entry's value, after its leading blanks, is echoed before
  // anything else.
  if (ports_.no87) {
    std::string_view value = *ports_.no87;
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    if (!value.empty()) {
      ports_.out->Write(value);
      ports_.out->Write("\r\n");
    }
  }
  return CloseSoundAfter(trap_.Run([this] { MainRoutine(); }));
}

std::unique_lock<std::mutex> Program::SilenceForEnding() {
  std::unique_lock lock(sound_mutex_);
  SilenceLocked();
  return lock;
}

Text Program::CommandTail() {
  std::string normalised = SongArgument(ports_.arguments);
  for (char& c : normalised) {
    c = UpperAscii(c);
  }
  if (normalised.size() > static_cast<std::size_t>(StringSpace::kMaxLength)) {
    RaiseError(error::kIllegalFunctionCall);
  }
  // A new intermediate, which the caller assigns to the argument's text.
  return space_.MakeIntermediate(AsBytes(normalised));
}

void Program::MainRoutine() {
  CallSite& site = trap_.site();
  length_scale_ = 1.0f;
  trap_.SetErrorTrap([this] { HandleError(); });
  site.Enter(call_site::kMainTakeArgument);
  space_.AssignText(argument_text_, CommandTail());
  site.Enter(call_site::kMainCheckArgument);
  if (TextEquals(space_, argument_text_, slash_question_) ||
      TextEquals(space_, argument_text_, question_) ||
      TextEquals(space_, argument_text_, space_.EmptyText())) {
    ShowUsage(kExitSuccess);
  }
  const SongContext song_context{space_, console_, site, observer_};
  site.Enter(call_site::kMainReadSong);
  // The song's name is the command tail fetched a second time, not the
  // argument text of the usage test: the same text, made anew.
  ReadSong(song_context, files_, song_, CommandTail());

  // From here on the signal thread reaches the sound too.
  OpenSound();
  if (sound_ == nullptr) {
    // The chosen output refused the run (a render target that cannot be
    // made, reported already); playing anything else would pass for it.
    trap_.EndProgram(kExitFailure);
  }
  site.Enter(call_site::kMainCopySong);
  space_.AssignText(song_copy_, song_.value_list);
  site.Enter(call_site::kMainPlaySong);
  PlaySong(song_context, numbers_, length_scale_, song_copy_, music_string_,
           [this](std::span<const uint8_t> music_string) {
             PlayMusic(music_, sound_->generator(), music_string,
                       observer_.Playing(), sound_->backend().music_observer());
             observer_.Played();
           });
  space_.ReleaseText(song_copy_);
  // The tune is heard to its end before the screen is cleared.
  sound_->generator().WaitForEnd();
  // "Done playing." only once a render is in place.
  if (!ports_.sound->CompleteSound()) {
    trap_.EndProgram(kExitFailure);
  }
  console_.ClearScreen();
  console_.PrintLine("Done playing.");
  trap_.EndProgram(kExitSuccess);
}

void Program::HandleError() {
  uint16_t code = trap_.LastErrorCode();
  observer_.ErrorRaised(code);
  if (code == error::kFileNotFound) {
    console_.PrintLine("Error: File not found.");
    ShowUsage(kExitFailure);
  }
  trap_.site().Enter(call_site::kHandlerRaiseAgain);
  RaiseError(code);
}

void Program::ShowUsage(int status) {
  for (std::string_view line : kUsage) {
    console_.PrintLine(line);
  }
  trap_.EndProgram(status);
}

void Program::PausePrompt() {
  if (!ports_.stdin_is_console || !ports_.stdout_is_console ||
      !ports_.wait_for_key) {
    return;
  }
  trap_.WriteRaw("\r\nHit any key to return to system");
  ports_.wait_for_key();
  trap_.WriteRaw("\r\n");
}

// Below the main routine and its handler, so that adding to them moves no
// call site's place.

void Program::SilenceLocked() {
  if (sound_) {
    // The device stops asking for samples before the tune is stopped: the
    // main thread, woken by the stop, plays on into the next notes, and
    // nothing it starts may be heard however long the exit takes.
    sound_->backend().Pause();
    sound_->generator().StopSound();
    sound_->backend().Abandon();
  }
}

void Program::PauseSound() {
  std::lock_guard lock(sound_mutex_);
  if (sound_) {
    sound_->backend().Pause();
  }
}

void Program::ResumeSound() {
  std::lock_guard lock(sound_mutex_);
  if (sound_) {
    sound_->backend().Resume();
  }
}

void Program::OpenSound() {
  std::shared_ptr<SoundBackend> backend = ports_.sound->OpenSound();
  if (backend == nullptr) {
    return;
  }
  auto sound = std::make_unique<RunSound>(std::move(backend));
  std::lock_guard lock(sound_mutex_);
  sound_ = std::move(sound);
}

int Program::CloseSoundAfter(int status) {
  CloseSound();
  return status;
}

void Program::CloseSound() {
  std::unique_ptr<RunSound> closing;
  {
    std::lock_guard lock(sound_mutex_);
    closing = std::move(sound_);
  }
  closing.reset();
}

}  // namespace zorvelin
