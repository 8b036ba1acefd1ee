// Reading song files from disk into the value list: whole songs of growing
// length (the list is copied twice per line, so time grows with the square
// of the length) and single long lines collected in 255-byte chunks (up to
// 12,000 bytes, since the line, its field and the list's two copies must fit
// in the string space at once).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/file_table.h"
#include "platform/files/posix_file_system.h"
#include "runtime/console.h"
#include "runtime/data_segment.h"
#include "runtime/screen.h"
#include "runtime/song_context.h"
#include "runtime/song_observer.h"
#include "runtime/string_space.h"
#include "song/reader.h"

namespace zorvelin {
namespace {

namespace fs = std::filesystem;

struct NullSink : ByteSink {
  void Write(std::string_view) override {}
};

class SongFile {
 public:
  explicit SongFile(const std::string& bytes) {
    std::string pattern = fs::temp_directory_path() / "zv-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
      std::ofstream(dir_ / "song.txt", std::ios::binary) << bytes;
    }
  }
  ~SongFile() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// One run of the reader over the file, with everything made fresh.
std::size_t ReadOnce(const SongFile& song) {
  DataSegment segment;
  StringSpace space(segment);
  PosixFileSystemOptions options;
  options.working_directory = song.dir().string();
  PosixFileSystem files(options);
  FileTable table(space, files);
  MemoryScreen screen(80, 25);
  NullSink sink;
  Console console(screen, sink, false);
  CallSite site;
  SongTexts texts{space.NewVariable(), space.NewVariable(),
                  space.NewVariable()};
  SongObserver nobody;
  ReadSong({space, console, site, nobody}, table, texts,
           space.MakeIntermediate(AsBytes("SONG.TXT")));
  return static_cast<std::size_t>(space.Length(texts.value_list));
}

void BM_ReadSong(benchmark::State& state) {
  std::string bytes;
  for (int64_t i = 0; i < state.range(0); ++i) {
    bytes += "note\t" + std::to_string(10000 + i % 90000) + "\r\n";
  }
  SongFile song(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadOnce(song));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
  state.counters["lines"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadSong)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000);

void BM_ReadLongLine(benchmark::State& state) {
  const std::string bytes =
      "x\t" + std::string(static_cast<std::size_t>(state.range(0)), '7') +
      "\r\n";
  SongFile song(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadOnce(song));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadLongLine)->Arg(200)->Arg(2000)->Arg(12000);

}  // namespace
}  // namespace zorvelin

BENCHMARK_MAIN();
