// What the speaker models cost a second of sound, beside the synthesis of
// the ideal wave that every model runs after: ten seconds of notes (eight a
// second, a few rests between them) synthesised once, then filtered by each
// model in the blocks a render takes; and the design of each model, which
// every run with a filtered model pays once before the tune.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/audio/speaker_choice.h"
#include "sound/speaker_model_stage.h"
#include "sound/speaker_synth.h"

namespace zorvelin {
namespace {

constexpr int64_t kSeconds = 10;
constexpr size_t kBlock = 8192;  // the file rendering's chunk

// The ideal wave of eighth notes across four octaves, every eighth a rest.
std::vector<int16_t> Notes() {
  SpeakerSynth synth;
  synth.SetSquareWaveMode();
  std::vector<int16_t> samples(kSeconds * kSampleRateHz);
  const int64_t note = kSampleRateHz / 8;
  for (int64_t i = 0; i * note < static_cast<int64_t>(samples.size()); ++i) {
    const double hz = 65.4 * (1 << (i % 4)) * (1 + (i * 7 % 12) / 12.0);
    synth.SetDivisor(static_cast<uint16_t>(1193180 / hz));
    synth.SetGate(i % 8 != 7);
    synth.AdvanceTo(SpeakerSynth::kLeadIn + (i + 1) * note);
  }
  synth.AdvanceTo(synth.cursor() + 2 * SpeakerSynth::kLookahead);
  synth.Take(samples.data(), samples.size());
  return samples;
}

void BM_Synthesis(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Notes());
  }
  state.SetItemsProcessed(state.iterations() * kSeconds * kSampleRateHz);
}
BENCHMARK(BM_Synthesis)->Unit(benchmark::kMillisecond);

void Filter(benchmark::State& state, const char* name) {
  const std::vector<int16_t> input = Notes();
  const SpeakerModel model = *SpeakerModelFrom(name);
  std::vector<int16_t> samples(input.size());
  for (auto _ : state) {
    SpeakerModelStage stage(model);
    samples = input;
    for (size_t at = 0; at < samples.size(); at += kBlock) {
      stage.Process(samples.data() + at, std::min(kBlock, samples.size() - at));
    }
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * kSeconds * kSampleRateHz);
}
BENCHMARK_CAPTURE(Filter, ideal, "ideal")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, cone, "cone")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, piezo, "piezo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, chain, "hpf:2:200,lpf:4:3000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, chain16, "hpf:16:100,lpf:16:5000")
    ->Unit(benchmark::kMillisecond);

void Design(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(SpeakerModelFrom(name));
  }
}
BENCHMARK_CAPTURE(Design, cone, "cone")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Design, piezo, "piezo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Design, chain, "hpf:2:200,lpf:4:3000")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvelin

BENCHMARK_MAIN();
