#include "platform/audio/sound_backend.h"
#include "platform/audio/tick_clock.h"

namespace zorvelin {

namespace {

// No sound; the speaker's writes go nowhere and the clock keeps the time.
class SilentBackend final : public SoundBackend,
                            public SpeakerPort,
                            public TimerPort {
 public:
  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return *this; }
  std::string_view kind() const override { return "none"; }

  void SetGate(bool) override {}
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t) override {}

  void DisableInterrupts() override { interrupts_.Disable(); }
  void EnableInterrupts() override { interrupts_.Enable(); }
  void InstallTickSource(TickHandler& handler) override {
    clock_.Install(handler);
  }
  void RemoveTickSource() override { clock_.Remove(); }
  void WaitUntil(const std::function<bool()>& done) override {
    interrupts_.WaitUntil(done);
  }

 private:
  RealTimeInterrupts interrupts_;
  TickClock clock_{interrupts_};
};

}  // namespace

std::unique_ptr<SoundBackend> OpenSilentBackend() {
  return std::make_unique<SilentBackend>();
}

}  // namespace zorvelin
