// The default audio device through SDL2: 48000 Hz mono 16-bit in buffers of
// 512 frames, whose callback is the tick source, so ticks fall at exact
// sample positions of the stream. A lost device hands over to the clock.
#ifndef ZORVELIN_PLATFORM_AUDIO_SDL_BACKEND_H_
#define ZORVELIN_PLATFORM_AUDIO_SDL_BACKEND_H_

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"
#include "platform/audio/tick_clock.h"
#include "sound/ports.h"
#include "sound/sample_timer.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

class SdlBackend final : public SoundBackend,
                         public SpeakerPort,
                         public TimerPort {
 public:
  static constexpr int kBufferFrames = 512;

  // Opens the default device, or the playback device named `device_name`
  // when it is not empty, with the speaker as `speaker` sets it; or returns
  // null with the reason.
  static std::unique_ptr<SdlBackend> Open(std::FILE* diagnostics,
                                          std::string* reason,
                                          const std::string& device_name,
                                          const SpeakerSettings& speaker);
  // The names of the playback devices SDL2 sees, in its order; false with
  // the reason when its audio cannot be started.
  static bool ListDevices(std::vector<std::string>* names, std::string* reason);
  // Lets at least three buffers of silence play, then closes the device.
  ~SdlBackend() override;

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return *this; }

  // A gate switched off outside a tick is StopSound: what was rendered but
  // not yet handed to the device is dropped, so it is never heard.
  void SetGate(bool on) override;
  void SetSquareWaveMode() override;
  void SetDivisor(uint16_t divisor) override;
  // Until the device has asked for two buffers past everything rendered.
  void WaitUntilHeard() override;

  void DisableInterrupts() override { interrupts_.Disable(); }
  void EnableInterrupts() override { interrupts_.Enable(); }
  void InstallTickSource(TickHandler& handler) override;
  void RemoveTickSource() override;
  void WaitUntil(const std::function<bool()>& done) override;

  // The device stops asking for samples while paused; the stall watch does
  // not count that time. After a device loss the clock holds still instead.
  void Pause() override;
  void Resume() override;

 private:
  // For the tests only, through their peer.
  friend class SdlBackendTestPeer;
  // Behaves from now on as if the device had been lost with `reason`: for
  // tests of what a disconnected device leads to.
  void InjectDeviceLoss(std::string reason);
  // True once the device has been given up and the clock keeps the time.
  bool device_lost() const;
  // Samples handed to the device so far; with the interrupt lock held.
  int64_t samples_handed_out() const { return handed_out_; }

 private:
  struct Opening;
  SdlBackend(std::FILE* diagnostics, const SpeakerSettings& speaker)
      : diagnostics_(diagnostics), timer_(speaker) {}
  bool Start(std::string* reason, const std::string& device_name);
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(int16_t* out, int frames);
  void Watch();
  void GiveUpDevice(const std::string& reason);

  std::FILE* diagnostics_;
  mutable RealTimeInterrupts interrupts_;
  SampleTimer timer_;
  SDL_AudioDeviceID device_ = 0;
  // Samples handed to the device so far; the synthesis has taken as many.
  int64_t handed_out_ = 0;
  std::condition_variable handed_;
  std::chrono::steady_clock::time_point last_callback_;
  bool lost_ = false;
  // SDL has reported the device removed; seen by the callback.
  bool device_removed_ = false;
  // The device stopped asking for samples: its thread may be stuck inside
  // the driver, where closing the device would wait for it for ever.
  bool stalled_ = false;
  bool paused_ = false;
  // The lost device's clock's next tick, kept over a pause.
  TickHandler* paused_handler_ = nullptr;
  uint64_t paused_tick_ = 0;
  TickHandler* timer_handler_after_loss_ = nullptr;
  std::string injected_loss_;
  std::unique_ptr<TickClock> clock_;  // the time keeper once the device is lost
  bool quit_ = false;
  std::condition_variable watch_wake_;
  std::thread watcher_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_SDL_BACKEND_H_
