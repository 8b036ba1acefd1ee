#include "driver/program.h"

#include <string_view>

#include "runtime/ascii.h"
#include "runtime/call_sites.h"
#include "runtime/hints.h"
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

}  // namespace

Program::Program(ProgramServices services)
    : services_(std::move(services)),
      space_(segment_),
      console_(*services_.screen, *services_.out, services_.stdout_is_console),
      trap_(console_, *services_.out),
      numbers_(space_, services_.no87.has_value()),
      files_(space_, *services_.files) {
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
  if (services_.no87) {
    std::string_view value = *services_.no87;
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    if (!value.empty()) {
      services_.out->Write(value);
      services_.out->Write("\r\n");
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
  std::string tail;
  for (std::size_t i = 0; i < services_.arguments.size(); ++i) {
    if (i > 0) {
      tail += ' ';
    }
    tail += services_.arguments[i];
  }
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) {
    start = tail.size();
  }
  std::string normalised;
  for (std::size_t i = start; i < tail.size(); ++i) {
    char c = tail[i];
    if (c == '\r' || c == '\0') {
      break;
    }
    normalised += UpperAscii(c);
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
  site.Enter(call_site::kMainReadSong);
  ReadSong(space_, files_, console_, site, song_, CommandTail(),
           services_.hints);

  // From here on the signal road reaches the sound too.
  SetSound(services_.open_sound());
  if (sound_ == nullptr) {
    // A render target that cannot be had, said already: nothing plays.
    trap_.EndProgram(kExitFailure);
  }
  site.Enter(call_site::kMainCopySong);
  space_.AssignText(song_copy_, song_.value_list);
  site.Enter(call_site::kMainPlaySong);
  PlaySong(
      space_, numbers_, console_, site, length_scale_, song_copy_,
      music_string_,
      [this](std::span<const uint8_t> music_string) {
        Hints* hints = services_.hints;
        PlayMusic(music_, sound_->generator(), music_string,
                  hints != nullptr ? hints->Playing() : nullptr);
        if (hints != nullptr) {
          hints->Played();
        }
      },
      services_.hints);
  space_.ReleaseText(song_copy_);
  // The tune is heard to its end before the screen is cleared.
  sound_->generator().WaitForEnd();
  console_.ClearScreen();
  console_.PrintLine("Done playing.");
  trap_.EndProgram(kExitSuccess);
}

void Program::HandleError() {
  uint16_t code = trap_.LastErrorCode();
  if (services_.hints != nullptr) {
    services_.hints->ErrorRaised(code);
  }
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
  if (!services_.stdin_is_console || !services_.stdout_is_console ||
      !services_.wait_for_key) {
    return;
  }
  trap_.WriteRaw("\r\nHit any key to return to system");
  services_.wait_for_key();
  trap_.WriteRaw("\r\n");
}

// Below the main routine and its handler, so that adding to them moves no
// call site's place.

void Program::SilenceLocked() {
  if (sound_) {
    // The device stops asking for samples before the tune is stopped: the
    // main thread, woken by the stop, plays on into the next notes, and
    // nothing it starts may be heard however long the exit takes.
    sound_->Pause();
    sound_->generator().StopSound();
    sound_->Abandon();
  }
}

void Program::PauseSound() {
  std::lock_guard lock(sound_mutex_);
  if (sound_) {
    sound_->Pause();
  }
}

void Program::ResumeSound() {
  std::lock_guard lock(sound_mutex_);
  if (sound_) {
    sound_->Resume();
  }
}

void Program::SetSound(std::unique_ptr<SoundOutput> sound) {
  std::lock_guard lock(sound_mutex_);
  sound_ = std::move(sound);
}

int Program::CloseSoundAfter(int status) {
  CloseSound();
  return status;
}

void Program::CloseSound() {
  std::unique_ptr<SoundOutput> closing;
  {
    std::lock_guard lock(sound_mutex_);
    closing = std::move(sound_);
  }
  closing.reset();
}

}  // namespace zorvelin
