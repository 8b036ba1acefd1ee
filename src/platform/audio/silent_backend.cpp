#include "platform/audio/backends.h"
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

  void SetGate(bool) override {}
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t) override {}

  void DisableInterrupts() override { interrupts_.Disable(); }
  void EnableInterrupts() override { interrupts_.Enable(); }
  void InstallTickSource(TickHandler& handler) override {
    handler_ = &handler;
    if (paused_) {
      held_ = Held{&handler, 0};
    } else {
      clock_.Install(handler);
    }
  }
  void RemoveTickSource() override {
    handler_ = nullptr;
    held_ = Held{};
    clock_.Remove();
  }

  // The tick source is taken away with the run's next tick remembered, and
  // installed again with it: its deadlines count from the continue, so the
  // time stopped is neither skipped nor caught up.
  void Pause() override {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    if (paused_) {
      return;
    }
    paused_ = true;
    held_ = Held{};
    if (handler_ != nullptr) {
      // Removing runs the ticks already due, so the next one is known after.
      clock_.Remove();
      held_ = Held{handler_, clock_.next_tick()};
    }
  }
  void Resume() override {
    std::lock_guard<std::mutex> interrupts_disabled(interrupts_.lock());
    if (!paused_) {
      return;
    }
    paused_ = false;
    if (held_.handler != nullptr) {
      clock_.Install(*held_.handler, held_.next_tick);
    }
    held_ = Held{};
  }
  void WaitUntil(const std::function<bool()>& done) override {
    interrupts_.WaitUntil(done);
  }

 private:
  struct Held {
    TickHandler* handler = nullptr;
    uint64_t next_tick = 0;
  };

  RealTimeInterrupts interrupts_;
  TickClock clock_{interrupts_};
  // The generator's tick handler while it runs; the clock's own record of
  // it is gone while paused.
  TickHandler* handler_ = nullptr;
  bool paused_ = false;
  Held held_;
};

}  // namespace

std::unique_ptr<SoundBackend> OpenSilentBackend() {
  return std::make_unique<SilentBackend>();
}

}  // namespace zorvelin
