// The song reader's way of building the value list: for every line, the list
// becomes list + field + "," through two concatenations and is stored back,
// while the command tail, the current line and its last field are held too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/data_segment.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"

namespace zorvelin {
namespace {

// About the largest list the reader can build: the old list, the first copy
// and the second copy are held together at the last line.
constexpr int16_t kListBytes = 20000;

// Builds a value list of 20,000 bytes line by line; returns the number of
// lines.
int BuildValueList(StringSpace& space, bool file_open) {
  const Text tail = space.NewVariable();
  const Text line = space.NewVariable();
  const Text field = space.NewVariable();
  const Text list = space.NewVariable();
  const Text comma = space.Literal(",");
  const Text tab = space.Literal("\t");
  space.AssignText(tail,
                   space.MakeIntermediate(AsBytes("C:\\SONGS\\TUNE.TXT")));
  const uint16_t control_block =
      file_open ? space.heap().AllocateFileBlock(556) : 0;
  space.AssignText(list, comma);
  static constexpr std::string_view kLines[] = {"1\t0.5\t37", "2\t0.5\t8",
                                                "3\t1\t99", "4\t1\t4"};
  int lines = 0;
  while (space.Length(list) < kListBytes) {
    space.AssignText(line, space.MakeIntermediate(AsBytes(kLines[lines % 4])));
    // The last field: what follows the last TAB.
    int16_t cut = 0;
    for (int16_t at = FindText(space, line, tab); at != 0;
         at = FindText(space, static_cast<int16_t>(at + 1), line, tab)) {
      cut = at;
    }
    space.AssignText(field,
                     Substring(space, line, static_cast<int16_t>(cut + 1),
                               StringSpace::kMaxLength));
    space.AssignText(list, Concat(space, Concat(space, list, field), comma));
    ++lines;
  }
  if (file_open) {
    space.heap().FreeFileBlock(control_block);
  }
  return lines;
}

void BM_ValueListTo20000Bytes(benchmark::State& state) {
  const bool file_open = state.range(0) != 0;
  int lines = 0;
  StringHeap::Statistics statistics;
  for (auto _ : state) {
    DataSegment segment;
    StringSpace space(segment);
    lines = BuildValueList(space, file_open);
    statistics = space.heap().statistics();
    benchmark::DoNotOptimize(segment.At(0));
  }
  state.counters["lines"] = lines;
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines),
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["quick"] = statistics.quick_fits;
  state.counters["scans"] = statistics.scan_fits;
  state.counters["compactions"] = statistics.compactions;
}
BENCHMARK(BM_ValueListTo20000Bytes)
    ->ArgName("file_open")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// One short statement on a space that holds little: the quick path.
void BM_ShortConcatAssign(benchmark::State& state) {
  DataSegment segment;
  StringSpace space(segment);
  const Text value = space.NewVariable();
  const Text note = space.Literal("n");
  const Text number = space.Literal("37");
  for (auto _ : state) {
    space.AssignText(value, Concat(space, note, number));
    benchmark::DoNotOptimize(space.Length(value));
  }
}
BENCHMARK(BM_ShortConcatAssign);

}  // namespace
}  // namespace zorvelin

BENCHMARK_MAIN();
