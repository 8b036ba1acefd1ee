/*
 * Turns the calls a tone generator makes on its speaker and timer ports into a list of stretches
 * over a simulated clock. Time moves only in WaitUntil, which sets the current tick and then runs
 * the handler; each speaker call updates the gate or count and goes through Changed, which closes
 * one stretch and opens the next. Take closes the last one and hands the list over. The rest turns
 * counts into notes and names, and raw bytes into valid UTF-8.
 */
#include "sound/timeline.h"

#include <algorithm>
#include <cmath>

namespace zorvelin {

double Stretch::freq_hz() const {
  return divisor == 0 ? 0.0 : static_cast<double>(kTimerClockHz) / divisor;
}

std::optional<uint8_t> Stretch::midi_note() const {
  if (!sounding()) {
    return std::nullopt;
  }
  return NearestMidiNote(freq_hz());
}

uint8_t NearestMidiNote(double freq_hz) {
  // Twelve equal steps an octave, note 69 at 440 Hz.
  const double note = 69.0 + 12.0 * std::log2(freq_hz / 440.0);
  return static_cast<uint8_t>(std::clamp(std::lround(note), 0L, 127L));
}

std::string MidiNoteName(uint8_t note) {
  static constexpr const char* kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
  // Octaves start at -1, so notes 0 to 11 give "C-1" to "B-1".
  return kNames[note % 12] + std::to_string(note / 12 - 1);
}

std::string Utf8Text(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Stays 0 for a byte that can't begin a sequence: a stray continuation byte, C0, C1, or F5 and
    // up.
    std::size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    }
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and codes past U+10FFFF are not
    // UTF-8 either: each of their bytes is marked. A control character (C0,
    // DEL, C1) is UTF-8 but not text: it is marked once.
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kShortest[length] &&
            !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
    if (!valid) {
      text.append(kReplacement);
      // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
      // U+FFFD, then "A".
      ++i;
      continue;
    }
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    text.append(control ? kReplacement : bytes.substr(i, length));
    i += length;
  }
  return text;
}

Timeline TimelineRecorder::Take() {
  // The mutex is not recursive: a thread that already holds it through DisableInterrupts must not
  // call this.
  std::lock_guard<std::mutex> interrupts_disabled(interrupt_lock_);
  Changed();
  Timeline timeline;
  timeline.stretches = std::move(stretches_);
  stretches_.clear();
  timeline.length_ticks = now_ticks_;
  return timeline;
}

void TimelineRecorder::SetGate(bool on) {
  gate_ = on;
  Changed();
}

void TimelineRecorder::SetSquareWaveMode() {
  // The wave stands still until its next count.
  counting_ = false;
  Changed();
}

void TimelineRecorder::SetDivisor(uint16_t divisor) {
  counting_ = true;
  divisor_ = divisor;
  Changed();
}

void TimelineRecorder::InstallTickSource(TickHandler& handler) {
  handler_ = &handler;
  // The new run's tick 0 falls on the current tick: after a stop at tick 100, the first OnTick
  // also runs at 100.
  run_start_ticks_ = now_ticks_;
  next_tick_ = 0;
}

void TimelineRecorder::WaitUntil(const std::function<bool()>& done) {
  int ticks_since_let_in = 0;
  // The handler is looked at again on every pass, because OnTick, or another thread let in below,
  // may remove it; that ends the wait even if `done` stays false. The caller must hold the
  // interrupt lock.
  while (!done() && handler_ != nullptr) {
    now_ticks_ = run_start_ticks_ + next_tick_;
    ++next_tick_;
    handler_->OnTick();
    if (++ticks_since_let_in == kTicksBetweenInterrupts) {
      ticks_since_let_in = 0;
      interrupt_lock_.unlock();
      interrupt_lock_.lock();
    }
  }
}

void TimelineRecorder::Changed() {
  // Several changes in one tick leave only the last state: changes at 10, 10 and 34 record one
  // stretch, from 10, of 24 ticks.
  if (now_ticks_ > current_.start_ticks) {
    current_.ticks = now_ticks_ - current_.start_ticks;
    stretches_.push_back(current_);
  }
  current_ = Stretch{.start_ticks = now_ticks_,
                     .divisor = gate_ && counting_ ? divisor_ : uint16_t{0}};
}

}  // namespace zorvelin
