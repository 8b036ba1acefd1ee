// Plays an event list of a given length through the tone generator and the
// backend that ZORVELIN_AUDIO would choose, the way the music interpreter
// feeds it (refilling the queue whenever it is full), and reports how long
// the tune should take, how long it took and the processor time used.
//
//   bench/tone_play AUDIO SECONDS      e.g. none 10, file:/tmp/x.wav 180
//   bench/tone_play sdl-close           the peer of the end: SDL alone
//
// On the audio device it also prints "heard at NS", the steady clock's time
// at which WaitForEnd returned (the device has been handed the tune and the
// silence after it that counts as heard), so that a caller can time the rest
// of the exit. "sdl-close" opens the default device through SDL alone with a
// callback of silence, lets it play for a second and prints "closing at NS"
// just after a callback, before it closes the device and exits: what SDL's
// close takes by itself, from the same point of the device's buffer.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_choice.h"
#include "platform/audio/backends.h"
#include "platform/audio/sdl_backend.h"
#include "platform/audio/speaker_choice.h"
#include "sound/music.h"
#include "sound/tone_generator.h"

namespace {

using namespace zorvelin;

struct Tone {
  uint8_t kind;
  uint16_t frequency_hz;
  uint16_t units;
};

// Units for exactly `ticks` (one and a half ticks to the unit); ticks of
// the form 3n + 2 cannot be had in one event.
uint16_t UnitsFor(uint32_t ticks) {
  return static_cast<uint16_t>(ticks % 3 == 0 ? 2 * ticks / 3
                                              : (2 * ticks + 1) / 3);
}

// Eighth notes at tempo 120 in normal articulation (87 units sounding, 12 of
// gap) climbing through the 84 notes, a quarter rest after every eighth
// note, cut to exactly `total_ticks`.
std::vector<Tone> Tune(uint32_t total_ticks) {
  std::vector<Tone> tune;
  uint32_t ticks = 0;
  for (int i = 0; total_ticks - ticks >= 600; ++i) {
    const int note = i % 84;
    const uint16_t hz = NoteFrequency(static_cast<uint8_t>(note / 12),
                                      static_cast<uint8_t>(note % 12));
    tune.push_back({1, hz, 87});
    tune.push_back({0, 0, 12});
    ticks += 130 + 18;
    if (i % 8 == 7) {
      tune.push_back({1, 0, 200});
      ticks += 300;
    }
  }
  uint32_t rest = total_ticks - ticks;
  if (rest % 3 == 2) {
    tune.push_back({1, 0, 1});
    rest -= 1;
  }
  tune.push_back({1, 0, UnitsFor(rest)});
  return tune;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void PrintStamp(const char* what) {
  std::printf("%s %lld\n", what,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count()));
  std::fflush(stdout);
}

int SdlClose() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "tone_play: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = SdlBackend::kBufferFrames;
  // Closed just after a callback, as the program closes its device just
  // after the callback that has the tune heard.
  static std::atomic<int> callbacks{0};
  wanted.callback = [](void*, Uint8* stream, int length) {
    std::memset(stream, 0, static_cast<size_t>(length));
    callbacks.fetch_add(1);
  };
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) {
    std::fprintf(stderr, "tone_play: %s\n", SDL_GetError());
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int seen = callbacks.load();
  while (callbacks.load() == seen) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  PrintStamp("closing at");
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "sdl-close") {
    return SdlClose();
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: tone_play AUDIO SECONDS\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const auto total_ticks =
      static_cast<uint32_t>(seconds * kTimerClockHz / kTickClockPeriods + 0.5);
  const std::vector<Tone> tune = Tune(total_ticks);
  const double tune_seconds =
      static_cast<double>(total_ticks) * kTickClockPeriods / kTimerClockHz;

  const auto start = std::chrono::steady_clock::now();
  const AudioChoice choice = ParseAudioChoice(argv[1]);
  // ZORVELIN_SPEAKER chooses the model, as in the programs.
  std::optional<SpeakerModel> model =
      SpeakerModelFrom(std::getenv("ZORVELIN_SPEAKER"));
  if (!model) {
    std::fprintf(stderr, "tone_play: %s\n",
                 SpeakerRefusal(std::getenv("ZORVELIN_SPEAKER")).c_str());
    return 1;
  }
  auto backend = OpenChosenBackend(choice, stderr, kLinkedBackends, "",
                                   SpeakerSettings{1.0, std::move(*model)})
                     .backend;
  if (backend == nullptr) {
    return 1;
  }
  const bool simulated = RendersToFile(choice);
  {
    ToneGenerator generator(backend->speaker(), backend->timer());
    for (const Tone& tone : tune) {
      while (generator.QueueTone(tone.kind, tone.frequency_hz, tone.units) ==
             QueueResult::kFull) {
        generator.StartSound();
        generator.WaitForRoom();
      }
    }
    generator.StartSound();
    generator.WaitForEnd();
  }
  if (dynamic_cast<SdlBackend*>(backend.get()) != nullptr) {
    PrintStamp("heard at");
  }
  backend.reset();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("%s: %zu events, %u ticks, a tune of %.5f s ", argv[1],
              tune.size(), total_ticks, tune_seconds);
  if (simulated) {
    std::printf("rendered in %.2f ms", took * 1e3);
  } else {
    std::printf("played in %.5f s (%+.2f ms)", took,
                (took - tune_seconds) * 1e3);
  }
  std::printf("; processor %.4f s (%.2f%% of one core)\n", CpuSeconds(),
              100 * CpuSeconds() / took);
  return 0;
}
