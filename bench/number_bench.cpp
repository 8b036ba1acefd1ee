// Speed of the number texts: reading and writing them on each engine, on plain
// bytes and through the string space as the note sequencer calls them, and
// the engines' products and stores on their own.
#include <benchmark/benchmark.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "numbers/number.h"
#include "runtime/data_segment.h"
#include "runtime/string_space.h"

namespace zorvelin {
namespace {

// Values as song files write them, and a few that take the long roads.
constexpr std::array<std::string_view, 12> kTexts = {
    "37",     "8",          " 99",  "2.5",       "16",
    "1E7",    "-12.345E-3", "&H63", "0.0078125", "12345678901234567891",
    "1e-310", "3.4e38"};

constexpr std::array<float, 12> kSingles = {
    37.0f,       8.0f,  0.0f,   2.5f,    1.0f / 3.0f, 1e7f,
    0.01234567f, 99.0f, 1e-40f, FLT_MAX, -123.456f,   16777215.0f};

// The engine the argument names; null, with the run skipped, where the
// platform has no 80-bit type.
std::unique_ptr<ExtendedEngine> EngineFor(benchmark::State& state) {
  std::unique_ptr<ExtendedEngine> engine =
      state.range(0) == 0 ? MakeSoftwareEngine() : MakeHardwareEngine();
  if (!engine) {
    state.SkipWithError("no 80-bit type");
  }
  return engine;
}

// Runs `step` on the entries of `values` in turn, one each iteration.
template <typename T, std::size_t N, typename Step>
void Cycle(benchmark::State& state, const std::array<T, N>& values, Step step) {
  std::size_t i = 0;
  for (auto _ : state) {
    step(values[i]);
    i = (i + 1) % N;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseNumberBytes(benchmark::State& state) {
  auto engine = EngineFor(state);
  if (!engine) {
    return;
  }
  Cycle(state, kTexts, [&](std::string_view text) {
    benchmark::DoNotOptimize(ParseNumberBytes(AsBytes(text), *engine));
  });
}
BENCHMARK(BM_ParseNumberBytes)->ArgName("hardware")->Arg(0)->Arg(1);

void BM_FormatNumberBytes(benchmark::State& state) {
  Cycle(state, kSingles, [](float value) {
    benchmark::DoNotOptimize(FormatNumberBytes(value));
  });
}
BENCHMARK(BM_FormatNumberBytes);

// Through the string space: an intermediate made, read and released; a
// Single written into a new intermediate and released.
void BM_ParseNumber(benchmark::State& state) {
  DataSegment segment;
  StringSpace space(segment);
  Numbers numbers(space, state.range(0) == 0);
  Cycle(state, kTexts, [&](std::string_view text) {
    benchmark::DoNotOptimize(
        numbers.ParseNumber(space.MakeIntermediate(AsBytes(text))));
  });
}
BENCHMARK(BM_ParseNumber)->ArgName("hardware")->Arg(0)->Arg(1);

void BM_FormatNumber(benchmark::State& state) {
  DataSegment segment;
  StringSpace space(segment);
  Numbers numbers(space, state.range(0) == 0);
  Cycle(state, kSingles, [&](float value) {
    Text text = numbers.FormatNumber(value);
    benchmark::DoNotOptimize(text);
    space.Consume(text);
  });
}
BENCHMARK(BM_FormatNumber)->ArgName("hardware")->Arg(0)->Arg(1);

void BM_MultiplyAndStore(benchmark::State& state) {
  auto engine = EngineFor(state);
  if (!engine) {
    return;
  }
  Extended a = engine->FromDouble(0.1);
  Extended b = PowerOfTen(-16);
  for (auto _ : state) {
    Extended product = engine->Multiply(a, b);
    benchmark::DoNotOptimize(engine->ToSingle(product));
    benchmark::DoNotOptimize(engine->ToDouble(product));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiplyAndStore)->ArgName("hardware")->Arg(0)->Arg(1);

}  // namespace
}  // namespace zorvelin

BENCHMARK_MAIN();
