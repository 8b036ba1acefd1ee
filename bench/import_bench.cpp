// The import of a 20-minute, 4-track MIDI file (a melody in eighths, triads
// in quarters, a bass in halves, drums in eighths on channel 10: about
// 18,000 notes, running status throughout) into a song file: the reader,
// the voice rule and the song's text, from bytes in memory. Beside it, the
// floor: one pass over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "import/midi_reader.h"
#include "import/song_import.h"

namespace zorvelin {
namespace {

constexpr int kTicksPerQuarter = 480;
constexpr int kQuarters = 2400;  // 20 minutes at 0.5 s a quarter

void Quantity(std::string& out, uint32_t value) {
  char groups[4];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out += static_cast<char>(groups[--count] | 0x80);
  out += groups[0];
}

// One track of notes of `ticks` each, `keys` struck together each time,
// running status after the first note-on.
std::string Track(int channel, int ticks, const std::vector<int>& keys,
                  int steps) {
  std::string events;
  events += '\0';
  events += static_cast<char>(0x90 | channel);
  bool first = true;
  for (int step = 0; step < steps; ++step) {
    const int shift = (step * 7) % 12;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!first) Quantity(events, 0);
      first = false;
      events += static_cast<char>(keys[k] + shift);
      events += static_cast<char>(90);
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
      Quantity(events, k == 0 ? static_cast<uint32_t>(ticks) : 0);
      events += static_cast<char>(keys[k] + shift);
      events += '\0';  // velocity 0: a note-off
    }
  }
  events += std::string("\0\xFF\x2F\0", 4);
  std::string chunk = "MTrk";
  const auto size = static_cast<uint32_t>(events.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    chunk += static_cast<char>((size >> shift) & 0xFF);
  }
  return chunk + events;
}

std::vector<uint8_t> TwentyMinutes() {
  std::string file("MThd\0\0\0\6\0\1\0\4", 12);
  file += static_cast<char>(kTicksPerQuarter >> 8);
  file += static_cast<char>(kTicksPerQuarter & 0xFF);
  file += Track(0, kTicksPerQuarter / 2, {72}, kQuarters * 2);
  file += Track(1, kTicksPerQuarter, {60, 64, 67}, kQuarters);
  file += Track(2, kTicksPerQuarter * 2, {48}, kQuarters / 2);
  file += Track(9, kTicksPerQuarter / 2, {36}, kQuarters * 2);
  return {file.begin(), file.end()};
}

void BM_ImportTwentyMinutes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = TwentyMinutes();
  std::size_t size = 0;
  for (auto _ : state) {
    const MidiSong song = ReadMidi(std::span(bytes));
    const Voice voice = PickVoice(song, VoiceRule{});
    const Imported imported = ImportSong(song, voice, TimeMode::kScore);
    size = imported.text.size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["song_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ImportTwentyMinutes)->Unit(benchmark::kMillisecond);

// The floor: one pass over the file's bytes.
void BM_ScanTwentyMinutes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = TwentyMinutes();
  for (auto _ : state) {
    uint64_t sum = std::accumulate(bytes.begin(), bytes.end(), uint64_t{0});
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ScanTwentyMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvelin

BENCHMARK_MAIN();
