// What the interpreter tells its observer: each note and rest once, as
// written (pitch, length, dots, tempo, articulation, units), even when the
// queue is full and a command is read a second time.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_space.h"
#include "sound/music.h"
#include "sound/ports.h"
#include "sound/tone_generator.h"
#include "support/simulated_timer.h"

namespace zorvelin {
namespace {

class QuietSpeaker final : public SpeakerPort {
 public:
  void SetGate(bool) override {}
  void SetSquareWaveMode() override {}
  void SetDivisor(uint16_t) override {}
};

class Recorder final : public MusicObserver {
 public:
  void Played(const PlayedSound& sound) override { sounds.push_back(sound); }
  std::vector<PlayedSound> sounds;
};

std::vector<PlayedSound> Observe(std::string_view text) {
  QuietSpeaker speaker;
  testing::SimulatedTimer timer;
  ToneGenerator generator(speaker, timer);
  MusicState state;
  Recorder recorder;
  PlayMusic(state, generator, AsBytes(text), nullptr, &recorder);
  return recorder.sounds;
}

PlayedSound Note(int key, int length, int dots, int tempo, Articulation how,
                 int units) {
  return {.rest = false,
          .key = static_cast<uint8_t>(key),
          .length = static_cast<uint8_t>(length),
          .dots = static_cast<uint8_t>(dots),
          .tempo = static_cast<uint8_t>(tempo),
          .articulation = how,
          .units = static_cast<uint16_t>(units)};
}
PlayedSound Rest(int length, int dots, int tempo, Articulation how, int units) {
  PlayedSound rest = Note(0, length, dots, tempo, how, units);
  rest.rest = true;
  return rest;
}

TEST(MusicObserver, HearsEachSoundAsWritten) {
  using enum Articulation;
  // O2 C is middle C (MIDI 60); N37 is C5 (72); the length after N comes
  // after ";"; units are 96000 div (tempo x length), each dot adding half
  // of the last addition.
  EXPECT_EQ(Observe("O2 C8. T60 ML N37;4 N37 P2.. MS T255 L64 E- N0"),
            (std::vector<PlayedSound>{
                Note(60, 8, 1, 120, kNormal, 100 + 50),
                Note(72, 4, 0, 60, kLegato, 400),
                Note(72, 4, 0, 60, kLegato, 400),
                Rest(2, 2, 60, kLegato, 800 + 400 + 200),
                Note(36 + 24 + 3, 64, 0, 255, kStaccato, 5),
                Rest(64, 0, 255, kStaccato, 5),
            }));
}

// Sixty notes fill the 38-event queue many times over: each is told once,
// in order, though the commands the queue had no room for are read again.
TEST(MusicObserver, AFullQueueTellsEachNoteOnce) {
  std::string text;
  for (int i = 1; i <= 60; ++i) {
    text += "N" + std::to_string(i) + ";16 ";
  }
  const std::vector<PlayedSound> sounds = Observe(text);
  ASSERT_EQ(sounds.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(sounds[i].key, 36 + i);
  }
}

}  // namespace
}  // namespace zorvelin
