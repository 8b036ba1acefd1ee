#include "sound/tone_generator.h"

#include <algorithm>
#include <new>

#include "runtime/error.h"

namespace zorvelin {

namespace {

// 1193180 div 65535: a tone near 66 kHz, beyond hearing, for rests and gaps.
static_assert(kTimerClockHz / 65535 == ToneGenerator::kSilenceDivisor);
// Channel 2 takes counts up to 65535; 36 Hz would need 33143.
constexpr uint16_t kLowestFrequencyHz = 37;
constexpr uint16_t kHighestFrequencyHz = 32767;

}  // namespace

ToneGenerator::ToneGenerator(SpeakerPort& speaker, TimerPort& timer)
    : speaker_(speaker),
      timer_(timer),
      block_(new (std::nothrow) uint8_t[kBlockBytes]()) {
  if (!block_) {
    RaiseError(error::kOutOfMemory);
  }
  StopSound();
}

ToneGenerator::~ToneGenerator() {
  StopSound();
  block_.reset();
}

QueueResult ToneGenerator::QueueTone(uint8_t kind, uint16_t frequency_hz,
                                     uint16_t units) {
  const bool counted = kind != 0;
  if (!counted) {
    frequency_hz = 0;
  }
  // The tick handler only ever frees room, so the test needs no lock.
  if (byte_count_.load(std::memory_order_relaxed) > kFullAbove) {
    return QueueResult::kFull;
  }
  // One and a half ticks to the unit, saturated at the 16-bit maximum.
  const uint32_t wide_ticks = uint32_t{units} + units / 2;
  const uint16_t ticks = wide_ticks > 0xFFFF
                             ? uint16_t{0xFFFF}
                             : static_cast<uint16_t>(wide_ticks);
  uint16_t divisor = 0;
  if (frequency_hz == 0) {
    divisor = kSilenceDivisor;
  } else if (frequency_hz >= kLowestFrequencyHz &&
             frequency_hz <= kHighestFrequencyHz) {
    divisor = static_cast<uint16_t>(kTimerClockHz / frequency_hz);
  } else {
    return QueueResult::kRejected;
  }

  InterruptsDisabled interrupts_disabled(timer_);
  WriteByte(counted ? 1 : 0);
  WriteByte(static_cast<uint8_t>(ticks & 0xFF));
  WriteByte(static_cast<uint8_t>(ticks >> 8));
  WriteByte(static_cast<uint8_t>(divisor & 0xFF));
  WriteByte(static_cast<uint8_t>(divisor >> 8));
  byte_count_.store(byte_count_.load(std::memory_order_relaxed) + kEventBytes,
                    std::memory_order_relaxed);
  if (counted) {
    waiting_notes_.store(
        static_cast<uint16_t>(waiting_notes_.load(std::memory_order_relaxed) +
                              1),
        std::memory_order_relaxed);
  }
  return QueueResult::kAccepted;
}

void ToneGenerator::StartSound() {
  InterruptsDisabled interrupts_disabled(timer_);
  if (running_.load(std::memory_order_relaxed) ||
      byte_count_.load(std::memory_order_relaxed) == 0) {
    return;
  }
  running_.store(true, std::memory_order_relaxed);
  timer_.InstallTickSource(tick_);
  // Channel 2 gets its first count from the first event, at the first tick.
  speaker_.SetSquareWaveMode();
  speaker_.SetGate(true);
}

void ToneGenerator::StopSound() {
  InterruptsDisabled interrupts_disabled(timer_);
  StopLocked();
}

void ToneGenerator::StopLocked() {
  waiting_notes_.store(0, std::memory_order_relaxed);
  remaining_ticks_.store(0, std::memory_order_relaxed);
  running_.store(false, std::memory_order_relaxed);
  read_offset_ = 0;
  write_offset_ = 0;
  byte_count_.store(0, std::memory_order_relaxed);
  speaker_.SetGate(false);
  // Which also wakes a waiting program.
  timer_.RemoveTickSource();
}

bool ToneGenerator::SoundPending() {
  // Two separate reads, as the machine made them: the pair is not read at
  // one instant.
  const uint16_t waiting = waiting_notes_.load(std::memory_order_relaxed);
  const uint16_t remaining = remaining_ticks_.load(std::memory_order_relaxed);
  return (waiting | remaining) >= 2;
}

void ToneGenerator::SoundTick() {
  InterruptsDisabled interrupts_disabled(timer_);
  TickLocked();
}

bool ToneGenerator::TickLocked() {
  if (!running_.load(std::memory_order_relaxed)) {
    return false;
  }
  bool changed = true;
  uint16_t remaining = remaining_ticks_.load(std::memory_order_relaxed);
  if (remaining != 0) {
    --remaining;
    remaining_ticks_.store(remaining, std::memory_order_relaxed);
    // Only the last two ticks of an event can end a wait for SoundPending.
    changed = remaining < 2;
  }
  if (remaining == 0) {
    if (byte_count_.load(std::memory_order_relaxed) == 0) {
      StopLocked();
    } else {
      // A whole event in one go: the program writes events with interrupts
      // disabled, so none is ever half written.
      if (ReadByte() == 1) {
        waiting_notes_.store(
            static_cast<uint16_t>(
                waiting_notes_.load(std::memory_order_relaxed) - 1),
            std::memory_order_relaxed);
      }
      const uint8_t ticks_low = ReadByte();
      const uint8_t ticks_high = ReadByte();
      const uint8_t divisor_low = ReadByte();
      const uint8_t divisor_high = ReadByte();
      byte_count_.store(
          static_cast<uint16_t>(byte_count_.load(std::memory_order_relaxed) -
                                kEventBytes),
          std::memory_order_relaxed);
      remaining_ticks_.store(
          static_cast<uint16_t>(ticks_low | (ticks_high << 8)),
          std::memory_order_relaxed);
      speaker_.SetDivisor(
          static_cast<uint16_t>(divisor_low | (divisor_high << 8)));
      changed = true;
    }
  }
  // The divider counts down by 8 modulo 256: every 32nd tick reaches 0.
  const uint8_t divider =
      static_cast<uint8_t>(clock_divider_.load(std::memory_order_relaxed) - 8);
  clock_divider_.store(divider, std::memory_order_relaxed);
  if (divider == 0) {
    timer_.PassOnTick();
  }
  return changed;
}

uint32_t ToneGenerator::QuietTicksLocked() const {
  if (!running_.load(std::memory_order_relaxed)) {
    return 0;
  }
  // A tick that leaves two or more ticks of the event to go only counts.
  const uint16_t remaining = remaining_ticks_.load(std::memory_order_relaxed);
  const uint32_t counting_down = remaining > 2 ? remaining - 2u : 0;
  // The divider, a multiple of 8, reaches 0 at its (divider / 8)th tick from
  // now (the 32nd from 0), which passes the tick on.
  const uint8_t divider = clock_divider_.load(std::memory_order_relaxed);
  const uint32_t passing_on = divider == 0 ? 32u : divider / 8u;
  return std::min(counting_down, passing_on - 1);
}

uint8_t ToneGenerator::ReadByte() {
  const uint8_t value = block_[read_offset_];
  read_offset_ = read_offset_ + 1 == kRingBytes
                     ? 0
                     : static_cast<uint16_t>(read_offset_ + 1);
  return value;
}

void ToneGenerator::WriteByte(uint8_t value) {
  block_[write_offset_] = value;
  write_offset_ = write_offset_ + 1 == kRingBytes
                      ? 0
                      : static_cast<uint16_t>(write_offset_ + 1);
}

void ToneGenerator::WaitUntil(const std::function<bool()>& done) {
  InterruptsDisabled interrupts_disabled(timer_);
  timer_.WaitUntil(done);
}

void ToneGenerator::WaitForRoom() {
  WaitUntil([this] {
    return !running_.load(std::memory_order_relaxed) ||
           byte_count_.load(std::memory_order_relaxed) <= kFullAbove;
  });
}

void ToneGenerator::WaitWhilePending() {
  // A generator at rest changes nothing any more, whatever it holds.
  WaitUntil([this] {
    return !running_.load(std::memory_order_relaxed) || !SoundPending();
  });
}

void ToneGenerator::WaitForEnd() {
  WaitUntil([this] { return !running_.load(std::memory_order_relaxed); });
  speaker_.WaitUntilHeard();
}

bool ToneGenerator::running() const {
  return running_.load(std::memory_order_relaxed);
}
uint16_t ToneGenerator::waiting_notes() const {
  return waiting_notes_.load(std::memory_order_relaxed);
}
uint16_t ToneGenerator::remaining_ticks() const {
  return remaining_ticks_.load(std::memory_order_relaxed);
}
uint16_t ToneGenerator::byte_count() const {
  return byte_count_.load(std::memory_order_relaxed);
}
uint8_t ToneGenerator::clock_divider() const {
  return clock_divider_.load(std::memory_order_relaxed);
}
std::span<const uint8_t, 256> ToneGenerator::queue_block() const {
  return std::span<const uint8_t, 256>(block_.get(), kBlockBytes);
}
uint16_t ToneGenerator::read_offset() const {
  InterruptsDisabled interrupts_disabled(timer_);
  return read_offset_;
}
uint16_t ToneGenerator::write_offset() const {
  InterruptsDisabled interrupts_disabled(timer_);
  return write_offset_;
}

}  // namespace zorvelin
