// PlayMusic on arbitrary music command strings, with the tone generator on
// simulated time and a budget of ticks and events per input. The input is
// split at each 0xFF byte into strings played one after another with the
// same music settings, as the settings last from call to call; an error
// ends the run as it ends the program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/error.h"
#include "simulated_sound.h"
#include "sound/music.h"
#include "sound/tone_generator.h"
#include "support/tone_generator_peer.h"

namespace zorvelin::fuzzing {
namespace {

// 64 notes and gaps, or about 34 s of music at most per input.
constexpr uint32_t kTickBudget = 20000;
constexpr uint32_t kEventBudget = 64;

void CheckQueue(ToneGenerator& generator) {
  const uint16_t bytes = ToneGeneratorTestPeer(generator).byte_count();
  if (bytes > ToneGenerator::kRingBytes || bytes % ToneGenerator::kEventBytes) {
    Fail("the note queue holds a part of an event or more than its ring");
  }
  if (ToneGeneratorTestPeer(generator).waiting_notes() >
      bytes / ToneGenerator::kEventBytes) {
    Fail("more notes wait than the queue holds");
  }
}

void CheckState(const MusicState& state) {
  if (state.tempo < 32 || state.default_length < 1 ||
      state.default_length > 64 || state.octave > 6) {
    Fail("a music setting outside its range");
  }
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  if (size > 4096) {
    return 0;
  }
  SimulatedSound sound(kTickBudget, kEventBudget);
  MusicState state;
  const std::span<const uint8_t> input(data, size);
  try {
    std::size_t begin = 0;
    while (begin <= input.size()) {
      std::size_t end = begin;
      while (end < input.size() && input[end] != 0xFF) {
        ++end;
      }
      const std::span<const uint8_t> text = input.subspan(begin, end - begin);
      std::size_t position = 0;
      try {
        PlayMusic(state, sound.generator, text, &position);
      } catch (const RaisedError& raised) {
        const uint16_t code = raised.code();
        if (code != error::kIllegalFunctionCall &&
            code != error::kOutOfMemory && code != error::kTypeMismatch) {
          Fail("PlayMusic raised an error other than 5, 7 or 13");
        }
        if (position > text.size()) {
          Fail("the failing command lies beyond the text");
        }
        // An error ends the program, whose end stops the sound at once.
        CheckQueue(sound.generator);
        sound.generator.StopSound();
        return 0;
      }
      CheckState(state);
      CheckQueue(sound.generator);
      begin = end + 1;
    }
    // Whatever is queued is played to its end.
    sound.generator.StartSound();
    sound.generator.WaitForEnd();
    if (ToneGeneratorTestPeer(sound.generator).running() ||
        ToneGeneratorTestPeer(sound.generator).byte_count() != 0) {
      Fail("the generator stopped with events still queued");
    }
    if (sound.speaker.gate_on()) {
      Fail("the speaker stayed on after the generator stopped");
    }
  } catch (const BudgetSpent&) {
    CheckQueue(sound.generator);
  }
  return 0;
}
