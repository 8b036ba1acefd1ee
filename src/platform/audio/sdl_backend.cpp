#include "platform/audio/sdl_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>

namespace zorvelin {

namespace {

// libasound writes its own complaints to standard error when there is no
// sound card; the user should see only our one line.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// A device that has not asked for samples for this long has stopped. Real
// devices are slow at times and the tune waits for them (its ticks come from
// the device): a PulseAudio null sink asks for its second buffer up to 2 s
// after the first, Bluetooth and HDMI sinks wake up slowly, a busy server
// pauses. The limit counts from the open too, for a first request that never
// comes.
constexpr auto kStallLimit = std::chrono::seconds(4);
// A wait that wakes this much later than it asked to was stopped meanwhile
// (SIGSTOP, a debugger, a frozen cgroup): a scheduler is never that late.
constexpr auto kStopTolerance = std::chrono::milliseconds(200);
// How often a long wait wakes to see whether it was stopped.
constexpr auto kStopCheck = std::chrono::milliseconds(250);
// How long closing waits for the device to ask for its last buffers.
constexpr auto kCloseLimit = std::chrono::milliseconds(500);
// The buffers of silence handed to the device after the sound before the
// tune counts as heard and the device is closed. Closing lets the buffer in
// hand play and then waits two more buffers' time itself before it closes
// the driver, so that every driver has played the sound out.
constexpr int64_t kHeardAfterBuffers = 2;

// The time a wait that asked to wake at `asked` and woke at `now` was
// stopped for, or zero: stopped time is nobody's, and never counts against
// the device.
std::chrono::steady_clock::duration StoppedFor(
    std::chrono::steady_clock::time_point asked,
    std::chrono::steady_clock::time_point now) {
  const auto late = now - asked;
  return late > kStopTolerance ? late : std::chrono::steady_clock::duration{};
}

}  // namespace

// The open, on a thread of its own: a server that takes the connection but
// never readies the stream (PipeWire with no session manager, a stopped
// PulseAudio) keeps SDL_OpenAudioDevice waiting for ever. Shared with that
// thread, which may outlive the backend.
struct SdlBackend::Opening {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool given_up = false;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
  std::string reason;
};

std::unique_ptr<SoundBackend> OpenDeviceBackend(
    std::FILE* diagnostics, std::string* reason, const std::string& device_name,
    const SpeakerSettings& speaker) {
  return SdlBackend::Open(diagnostics, reason, device_name, speaker);
}

bool ListPlaybackDevices(std::vector<std::string>* names, std::string* reason) {
  return SdlBackend::ListDevices(names, reason);
}

std::unique_ptr<SdlBackend> SdlBackend::Open(std::FILE* diagnostics,
                                             std::string* reason,
                                             const std::string& device_name,
                                             const SpeakerSettings& speaker) {
  std::unique_ptr<SdlBackend> backend(new SdlBackend(diagnostics, speaker));
  if (!backend->Start(reason, device_name)) {
    return nullptr;
  }
  return backend;
}

bool SdlBackend::ListDevices(std::vector<std::string>* names,
                             std::string* reason) {
  snd_lib_error_set_handler(&QuietAlsa);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *reason = SDL_GetError();
    return false;
  }
  names->clear();
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) {
      names->emplace_back(name);
    }
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

bool SdlBackend::Start(std::string* reason, const std::string& device_name) {
  snd_lib_error_set_handler(&QuietAlsa);
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = kBufferFrames;
  wanted.callback = &SdlBackend::Callback;
  wanted.userdata = this;
  const auto open_started = std::chrono::steady_clock::now();
  auto opening = std::make_shared<Opening>();
  std::thread opener([opening, wanted, device_name] {
    // SDL keeps its error text per thread; this thread's is freed as it
    // ends.
    struct TlsCleanup {
      ~TlsCleanup() { SDL_TLSCleanup(); }
    } cleanup;
    SDL_AudioDeviceID device = 0;
    std::string failure;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failure = SDL_GetError();
    } else {
      SDL_AudioSpec obtained{};
      // No changes allowed: SDL converts to whatever the device wants. The
      // device opens paused, so the callback is not called until Start has
      // taken it.
      device = SDL_OpenAudioDevice(
          device_name.empty() ? nullptr : device_name.c_str(), 0, &wanted,
          &obtained, 0);
      if (device == 0) {
        failure = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // The ALSA driver's attempt read libasound's configuration into a
        // cache that lives to the end of the process; given back, nothing
        // of it is left for a leak checker to take for lost.
        snd_config_update_free_global();
      }
    }
    std::unique_lock lock(opening->mutex);
    if (opening->given_up) {
      // Too late: the run plays silently by now. The device is never
      // unpaused, so its callback never runs on the backend that is gone.
      lock.unlock();
      if (device != 0) {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
      return;
    }
    opening->device = device;
    opening->reason = std::move(failure);
    opening->finished = true;
    opening->done.notify_all();
  });
  {
    // The limit counts from the start of the open, but not while the
    // process is stopped.
    std::unique_lock lock(opening->mutex);
    auto deadline = open_started + kStallLimit;
    while (!opening->finished) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        opening->given_up = true;
        // Left to itself: it may never come back.
        opener.detach();
        *reason = "the sound server did not start the stream within 4 s";
        return false;
      }
      const auto asked = std::min(deadline, now + kStopCheck);
      opening->done.wait_until(lock, asked);
      deadline += StoppedFor(asked, std::chrono::steady_clock::now());
    }
  }
  // It has nothing left to do but end.
  opener.join();
  {
    std::lock_guard lock(opening->mutex);
    if (opening->device == 0) {
      *reason = opening->reason;
      return false;
    }
    device_ = opening->device;
  }
  {
    // The first request for samples is due within the limit of the open's
    // start too.
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    last_callback_ = open_started;
  }
  watcher_ = std::thread([this] { Watch(); });
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

SdlBackend::~SdlBackend() {
  if (device_ == 0) {
    return;  // never opened: Start has put everything back
  }
  {
    std::unique_lock<std::mutex> interrupts_disabled(interrupts_.lock());
    // SDL's drivers do not all drain on close: the device is closed once it
    // has asked for the silence after the sound (as WaitUntilHeard waits
    // for), which its close then lets play.
    const int64_t sound_end = timer_.silent_from();
    handed_.wait_for(interrupts_disabled, kCloseLimit, [&] {
      return lost_ ||
             handed_out_ >= sound_end + kHeardAfterBuffers * kBufferFrames;
    });
    quit_ = true;
  }
  watch_wake_.notify_all();
  watcher_.join();
  if (stalled_) {
    // Closing joins the device's thread, which a driver whose write never
    // returns keeps for ever. Pausing takes only the lock that the thread
    // holds around the callback, never while it writes, and keeps the
    // callback from being called again; the device is left to the end of
    // the process.
    SDL_PauseAudioDevice(device_, 1);
    clock_.reset();
    return;
  }
  SDL_CloseAudioDevice(device_);
  clock_.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  snd_config_update_free_global();
}

void SdlBackend::Callback(void* self, Uint8* stream, int length) {
  static_cast<SdlBackend*>(self)->Fill(reinterpret_cast<int16_t*>(stream),
                                       length / 2);
}

void SdlBackend::Fill(int16_t* out, int frames) {
  std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
  if (lost_) {
    std::memset(out, 0, static_cast<size_t>(frames) * sizeof(int16_t));
    return;
  }
  last_callback_ = std::chrono::steady_clock::now();
  // A device that SDL has reported removed is still called, with what it
  // is given going nowhere; it is seen here at once, and the watch gives it
  // up.
  if (!device_removed_ &&
      SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
    device_removed_ = true;
    watch_wake_.notify_all();
  }
  if (timer_.RenderUntil(timer_.taken() + frames + SpeakerSynth::kLookahead)) {
    interrupts_.Wake();
  }
  timer_.Take(out, static_cast<size_t>(frames));
  handed_out_ += frames;
  handed_.notify_all();
}

void SdlBackend::SetGate(bool on) {
  SpeakerSynth& synth = timer_.synth();
  const bool stopping = !on && !timer_.in_tick() && timer_.handler() != nullptr;
  synth.SetGate(on);
  if (stopping) {
    synth.Silence();
  }
}

void SdlBackend::SetSquareWaveMode() { timer_.synth().SetSquareWaveMode(); }

void SdlBackend::SetDivisor(uint16_t divisor) {
  timer_.synth().SetDivisor(divisor);
}

void SdlBackend::WaitUntilHeard() {
  std::unique_lock<std::mutex> interrupts_disabled(interrupts_.lock());
  // Counted from the end of the sound (the model's ring included), not from
  // what the callbacks render after it (silence, and further on every
  // buffer).
  const int64_t sound_end = timer_.silent_from();
  handed_.wait(interrupts_disabled, [&] {
    return lost_ || quit_ ||
           handed_out_ >= sound_end + kHeardAfterBuffers * kBufferFrames;
  });
}

void SdlBackend::InstallTickSource(TickHandler& handler) {
  if (lost_) {
    timer_handler_after_loss_ = &handler;
    if (paused_) {
      paused_handler_ = &handler;
      paused_tick_ = 0;
      return;
    }
    clock_->Install(handler);
  } else {
    timer_.Install(handler);
  }
}

void SdlBackend::RemoveTickSource() {
  if (lost_) {
    timer_handler_after_loss_ = nullptr;
    paused_handler_ = nullptr;
    clock_->Remove();
  } else {
    timer_.Remove();
    interrupts_.Wake();
  }
}

void SdlBackend::Pause() {
  {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    if (paused_) {
      return;
    }
    paused_ = true;
    if (lost_ && clock_->installed()) {
      paused_handler_ = timer_handler_after_loss_;
      // Removing runs the ticks already due, so the next one is known after.
      clock_->Remove();
      paused_tick_ = clock_->next_tick();
    }
  }
  // Not with the interrupt lock: pausing waits for a callback in progress,
  // which takes that lock.
  SDL_PauseAudioDevice(device_, 1);
}

void SdlBackend::Resume() {
  {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    if (!paused_) {
      return;
    }
    paused_ = false;
    last_callback_ = std::chrono::steady_clock::now();
    if (paused_handler_ != nullptr) {
      clock_->Install(*paused_handler_, paused_tick_);
      paused_handler_ = nullptr;
    }
  }
  // The watch, asleep while paused, counts from now again.
  watch_wake_.notify_all();
  SDL_PauseAudioDevice(device_, 0);
}

void SdlBackend::WaitUntil(const std::function<bool()>& done) {
  // Ticks come from the device's thread, or from the clock once the device
  // is lost: either way the program sleeps until one wakes it.
  interrupts_.WaitUntil(done);
}

void SdlBackend::InjectDeviceLoss(std::string reason) {
  {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    injected_loss_ = std::move(reason);
  }
  watch_wake_.notify_all();
}

bool SdlBackend::device_lost() const {
  std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
  return lost_;
}

void SdlBackend::Watch() {
  // Asleep until the stall limit from the last request has passed, or until
  // a removal, an injected loss, a pause's end or the close wakes it, and
  // awake four times a second to see whether the process was stopped.
  std::unique_lock<std::mutex> interrupts_disabled(interrupts_.lock());
  while (!quit_ && !lost_) {
    if (!injected_loss_.empty()) {
      GiveUpDevice(injected_loss_);
      break;
    }
    if (device_removed_) {
      // What SDL sets when it reports SDL_AUDIODEVICEREMOVED for the device.
      GiveUpDevice("the device was disconnected");
      break;
    }
    if (paused_) {
      // Held still on purpose (only Pause pauses the device while it is
      // watched): a pause does not count as a stall.
      watch_wake_.wait(interrupts_disabled);
      continue;
    }
    const auto deadline = last_callback_ + kStallLimit;
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline) {
      // Woken at the deadline, or sooner to see whether the process was
      // stopped meanwhile: a stop that ended just before the deadline must
      // not be taken for the device's silence.
      const auto asked = std::min(deadline, now + kStopCheck);
      watch_wake_.wait_until(interrupts_disabled, asked);
      // A stop of the whole process holds the device's requests back too;
      // only the time the process ran counts as the device's.
      if (last_callback_ < asked) {
        last_callback_ += StoppedFor(asked, std::chrono::steady_clock::now());
      }
      continue;
    }
    interrupts_disabled.unlock();
    const SDL_AudioStatus status = SDL_GetAudioDeviceStatus(device_);
    interrupts_disabled.lock();
    if (quit_ || lost_ || paused_ ||
        std::chrono::steady_clock::now() < last_callback_ + kStallLimit) {
      continue;
    }
    if (status == SDL_AUDIO_STOPPED) {
      GiveUpDevice("the device was disconnected");
    } else {
      stalled_ = true;
      GiveUpDevice("the device stopped asking for samples");
    }
  }
}

void SdlBackend::GiveUpDevice(const std::string& reason) {
  lost_ = true;
  if (diagnostics_ != nullptr) {
    std::fprintf(diagnostics_,
                 "zorvelin: audio device lost (%s); playing on silently\n",
                 reason.c_str());
    std::fflush(diagnostics_);
  }
  SpeakerSynth& synth = timer_.synth();
  synth.SetGate(false);
  synth.Silence();
  // The run goes on from its next tick, now in real time.
  clock_ = std::make_unique<TickClock>(interrupts_);
  if (TickHandler* handler = timer_.handler()) {
    timer_handler_after_loss_ = handler;
    if (paused_) {
      paused_handler_ = handler;
      paused_tick_ = timer_.next_tick();
    } else {
      clock_->Install(*handler, timer_.next_tick());
    }
    timer_.Remove();
  }
  handed_.notify_all();
}

}  // namespace zorvelin
