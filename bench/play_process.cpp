// Whole runs of the built programs, timed from outside, each figure beside
// its floor or a peer, as medians of several runs:
//   - a render of 360 quarter notes to tmpfs and to /dev/null, beside a
//     writer of the same WAV full of zeros (the same writes, fsync and
//     rename, done by this program) and beside sox making the same notes;
//   - the time from the start to the first sample handed to the device
//     (SDL's disk driver into a pipe), and the usage screen and a missing
//     song, beside the start of /bin/true;
//   - processor time and wake-ups a second while playing, silent and on
//     SDL's disk driver, beside a writer of 512-frame blocks paced by the
//     clock;
//   - the time from the end of the device's drain to the exit;
//   - the peak resident size of the smallest and of a 20-minute song.
//
//   bench/play_process [PROGRAM [EXAMPLES_DIR [OTHER_PROGRAM]]]
//
// PROGRAM (default build/zorvelin) has bench/tone_play beside it. With
// OTHER_PROGRAM (another build's zorvelin, e.g. the one before a change),
// both are measured, the renders and starts in the same rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/exec_line.h"

#if ZORVELIN_SOUND_SERVER_RIG
#include "e2e/sound_server.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zorvelin::testing::ExecLine;

constexpr int kRuns = 11;
constexpr double kTickSeconds = 2048.0 / 1193180.0;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Starts `arguments` (the program first) in a session of its own, in
// `folder`, its standard streams on /dev/null (standard output on `out_fd`
// when that is given) and `environment` all it gets; returns its pid.
pid_t Start(const std::vector<std::string>& arguments,
            std::vector<std::string> environment,
            const std::string& folder = ".", int out_fd = -1) {
  environment.push_back("PATH=/usr/bin:/bin");
  const ExecLine line(arguments[0], arguments, std::move(environment));
  const pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(null_fd, 2);
    setsid();
    if (chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    line.Exec();
  }
  return child;
}

struct Ended {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kb = 0;
  int status = -1;
  Clock::time_point at;
};

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

Ended WaitFor(pid_t child, Clock::time_point start) {
  Ended ended;
  rusage usage{};
  int status = 0;
  wait4(child, &status, 0, &usage);
  ended.at = Clock::now();
  ended.wall_s = Seconds(ended.at - start);
  ended.cpu_s = CpuSeconds(usage);
  ended.peak_kb = usage.ru_maxrss;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return ended;
}

Ended RunToEnd(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment,
               const std::string& folder = ".") {
  const Clock::time_point start = Clock::now();
  return WaitFor(Start(arguments, environment, folder), start);
}

// Runs `body` in a child of this process, as a program of its own would
// run, and waits for it.
Ended RunForked(const std::function<void()>& body) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  return WaitFor(child, start);
}

// A song file of pairs of lines, note number and length.
void WriteSong(const std::string& path,
               const std::vector<std::pair<int, int>>& notes) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [note, length] : notes) {
    out << "note\t" << note << "\r\nlength\t" << length << "\r\n";
  }
}

// `count` quarter notes at tempo 120 climbing through an octave: 300 ticks
// each.
std::vector<std::pair<int, int>> QuarterNotes(int count) {
  std::vector<std::pair<int, int>> notes;
  for (int i = 0; i < count; ++i) {
    notes.emplace_back(25 + i % 12, 4);
  }
  return notes;
}

// About 20 minutes of notes all over the range, whole notes to sixteenths,
// with rests.
std::vector<std::pair<int, int>> TwentyMinutes() {
  constexpr int kLengths[] = {1, 1, 2, 1, 1, 2, 4, 1, 8, 16};
  std::vector<std::pair<int, int>> notes;
  for (int i = 0; i < 920; ++i) {
    notes.emplace_back(i % 13 == 12 ? 0 : 1 + (i * 7) % 84, kLengths[i % 10]);
  }
  return notes;
}

// ---------------------------------------------------------------- render

void WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, bytes, size);
    if (wrote <= 0) {
      std::perror("write");
      _exit(1);
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

// The floor of a render: the same WAV file (`bytes` long, 48000 Hz mono
// 16-bit) full of zeros, made as the program makes it: a new file beside
// the target, the header, 16 KB writes, the header again, fsync, rename.
void WriteSilentWav(const std::string& target, size_t bytes) {
  const bool straight = target == "/dev/null";
  const std::string part =
      straight ? target
               : std::filesystem::path(target).parent_path().string() +
                     "/.floor." + std::to_string(getpid()) + ".part";
  const int fd = straight ? open(part.c_str(), O_WRONLY | O_CLOEXEC)
                          : open(part.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(part.c_str());
    _exit(1);
  }
  const auto data = static_cast<uint32_t>(bytes - 44);
  char header[44] = {};
  auto put32 = [&](int at, uint32_t value) {
    std::memcpy(header + at, &value, 4);
  };
  auto put16 = [&](int at, uint16_t value) {
    std::memcpy(header + at, &value, 2);
  };
  std::memcpy(header, "RIFF", 4);
  put32(4, data + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 48000);
  put32(28, 96000);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(40, data);
  WriteAll(fd, header, sizeof header);
  static char zeros[16384];
  for (size_t left = data; left > 0;) {
    const size_t chunk = std::min(left, sizeof zeros);
    WriteAll(fd, zeros, chunk);
    left -= chunk;
  }
  lseek(fd, 0, SEEK_SET);
  WriteAll(fd, header, sizeof header);
  if (!straight) {
    fsync(fd);
  }
  close(fd);
  if (!straight) {
    rename(part.c_str(), target.c_str());
  }
}

// sox making the same notes as QuarterNotes: each note's sounding part
// (262 ticks at normal articulation) and its gap (38 ticks).
std::vector<std::string> SoxQuarterNotes(int count, const std::string& target) {
  std::vector<std::string> line = {"/usr/bin/sox", "-V1", "-n", "-r", "48000",
                                   "-b",           "16",  "-c", "1",  "-D",
                                   target};
  char sound[32];
  char gap[32];
  std::snprintf(sound, sizeof sound, "%.6f", 262 * kTickSeconds);
  std::snprintf(gap, sizeof gap, "%.6f", 38 * kTickSeconds);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      line.emplace_back(":");
    }
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.3f",
                  440 * std::pow(2.0, (25 + i % 12 - 34) / 12.0));
    for (const char* word : std::initializer_list<const char*>{
             "synth", sound, "square", hz, "vol", "0.25", "pad", "0", gap}) {
      line.emplace_back(word);
    }
  }
  return line;
}

// Each of `programs` in turn within every round, so that a busy moment of
// the machine falls on all alike.
void RenderFigures(const std::vector<std::string>& programs,
                   const std::string& dir) {
  constexpr int kNotes = 360;
  const std::string song = dir + "/q360.txt";
  WriteSong(song, QuarterNotes(kNotes));
  const double sound_s = kNotes * 300 * kTickSeconds;
  const std::string wav = dir + "/render.wav";
  const std::string floor_wav = dir + "/floor.wav";
  const std::string sox_wav = dir + "/sox.wav";
  const bool have_sox = access("/usr/bin/sox", X_OK) == 0;
  const std::vector<std::string> sox = SoxQuarterNotes(kNotes, sox_wav);

  const size_t count = programs.size();
  std::vector<std::vector<double>> to_tmpfs(count), to_null(count);
  std::vector<double> floor_tmpfs, floor_null, by_sox;
  size_t bytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    for (size_t p = 0; p < count; ++p) {
      const Ended render = RunToEnd({programs[p], "q360.txt"},
                                    {"ZORVELIN_AUDIO=file:" + wav}, dir);
      if (render.status != 0) {
        std::printf("render failed: exit %d\n", render.status);
        return;
      }
      to_tmpfs[p].push_back(render.wall_s);
      to_null[p].push_back(RunToEnd({programs[p], "q360.txt"},
                                    {"ZORVELIN_AUDIO=file:/dev/null"}, dir)
                               .wall_s);
      bytes = static_cast<size_t>(std::filesystem::file_size(wav));
    }
    floor_tmpfs.push_back(
        RunForked([&] { WriteSilentWav(floor_wav, bytes); }).wall_s);
    floor_null.push_back(
        RunForked([&] { WriteSilentWav("/dev/null", bytes); }).wall_s);
    if (have_sox) {
      by_sox.push_back(RunToEnd(sox, {}).wall_s);
    }
  }
  std::printf(
      "render of %d quarter notes (%.1f s of sound, %.1f MB WAV), "
      "median of %d:\n",
      kNotes, sound_s, static_cast<double>(bytes) / 1e6, kRuns);
  const double floor_ms = 1000 * Median(floor_tmpfs);
  std::printf(
      "  floor: a WAV of zeros (same writes, fsync, rename) to tmpfs %.1f ms, "
      "to /dev/null %.1f ms\n",
      floor_ms, 1000 * Median(floor_null));
  for (size_t p = 0; p < count; ++p) {
    std::printf("  %s\n", programs[p].c_str());
    std::printf(
        "    to tmpfs      %6.1f ms, %5.0fx real time, %.2f x the floor "
        "(goal 1.8 and 5000x)\n",
        1000 * Median(to_tmpfs[p]), sound_s / Median(to_tmpfs[p]),
        1000 * Median(to_tmpfs[p]) / floor_ms);
    std::printf("    to /dev/null  %6.1f ms, %5.0fx real time (goal 8000x)\n",
                1000 * Median(to_null[p]), sound_s / Median(to_null[p]));
  }
  if (have_sox) {
    std::printf(
        "  peer: sox, the same notes to tmpfs %.1f ms, %.0fx real time\n",
        1000 * Median(by_sox), sound_s / Median(by_sox));
  } else {
    std::printf("  sox: not installed (Debian package sox)\n");
  }
  std::fflush(stdout);
}

// ----------------------------------------------------------------- start

// Reads 16-bit samples from `fd` until the first loud one; the seconds from
// `start` until it came, or -1 when none comes within 5 s of the last read.
double FirstLoudSample(int fd, Clock::time_point start) {
  bool odd = false;
  uint8_t low = 0;
  for (;;) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 5000) <= 0) {
      return -1;
    }
    uint8_t bytes[65536];
    const ssize_t count = read(fd, bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i) {
      if (!odd) {
        low = bytes[i];
      } else if (std::abs(static_cast<int16_t>(low | (bytes[i] << 8))) > 300) {
        return Seconds(Clock::now() - start);
      }
      odd = !odd;
    }
  }
}

// The time from exec to the first loud sample handed to the device: SDL's
// disk driver writes into a named pipe without pacing (SDL_DISKAUDIODELAY=0),
// and the pipe is read as fast as it fills, so a sample reaches the reader
// as soon as the program's callback has handed it over (and the driver's
// 4 KB of buffering filled), without the 10 ms a buffer that the paced
// driver sleeps, which is the device's latency.
double FirstSampleHandedOver(const std::string& program,
                             const std::string& song, const std::string& fifo) {
  std::filesystem::remove(fifo);
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    return -1;
  }
  // Held open for reading and writing, so that the program's open never
  // waits for a reader.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  Clock::time_point start = Clock::now();
  const pid_t child = Start(
      {program, song}, {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
                        "SDL_DISKAUDIODELAY=0", "SDL_DISKAUDIOFILE=" + fifo});
  const double first = FirstLoudSample(fd, start);
  // The rest of the tune is not needed.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  std::filesystem::remove(fifo);
  return first;
}

void StartFigures(const std::vector<std::string>& programs,
                  const std::string& examples, const std::string& dir) {
  const size_t count = programs.size();
  std::vector<std::vector<double>> handed(count), usage(count), missing(count);
  std::vector<double> peer;
  const std::string scale =
      std::filesystem::absolute(examples + "/scale.txt").string();
  for (int i = 0; i < 2 * kRuns; ++i) {
    for (size_t p = 0; p < count; ++p) {
      handed[p].push_back(
          FirstSampleHandedOver(programs[p], scale, dir + "/fifo"));
      usage[p].push_back(RunToEnd({programs[p]}, {}, dir).wall_s);
      missing[p].push_back(
          RunToEnd({programs[p], "nosuch.txt"}, {}, dir).wall_s);
    }
    peer.push_back(RunToEnd({"/bin/true"}, {}, dir).wall_s);
  }
  std::printf("start, median of %d; peer: /bin/true %.1f ms\n", 2 * kRuns,
              1000 * Median(peer));
  for (size_t p = 0; p < count; ++p) {
    std::printf(
        "  %s\n    to the first sample handed to SDL (disk driver, unpaced) "
        "%.1f ms (goal 10 ms); the usage screen %.1f ms, a missing song "
        "%.1f ms\n",
        programs[p].c_str(), 1000 * Median(handed[p]), 1000 * Median(usage[p]),
        1000 * Median(missing[p]));
  }
  std::fflush(stdout);
}

// --------------------------------------------------------------- playing

// A process's processor time (from each thread's schedstat, in ns) and its
// context switches, voluntary and not (each a wake-up), summed over its
// threads.
struct TaskUsage {
  double cpu_s = 0;
  double switches = 0;
};

TaskUsage UsageOf(pid_t pid) {
  TaskUsage usage;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) {
      usage.cpu_s += on_cpu_ns / 1e9;
    }
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        usage.switches += std::atof(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return usage;
}

struct Playing {
  double cpu_share = 0;  // of one core
  double wakeups_per_s = 0;
};

// Starts `count` processes with `start` (given the run's number) at once and
// measures each from 1 s to 9 s after its start; then ends each with
// `finish`.
std::vector<Playing> MeasurePlaying(int count,
                                    const std::function<pid_t(int)>& start,
                                    const std::function<void(pid_t)>& finish) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(start(i));
  }
  const Clock::time_point begun = Clock::now();
  constexpr double kFrom = 1, kTo = 9;
  std::this_thread::sleep_until(begun + std::chrono::seconds(1));
  std::vector<TaskUsage> before;
  for (pid_t child : children) {
    before.push_back(UsageOf(child));
  }
  std::this_thread::sleep_until(begun + std::chrono::seconds(9));
  std::vector<Playing> figures;
  for (size_t i = 0; i < children.size(); ++i) {
    const TaskUsage after = UsageOf(children[i]);
    figures.push_back({(after.cpu_s - before[i].cpu_s) / (kTo - kFrom),
                       (after.switches - before[i].switches) / (kTo - kFrom)});
  }
  for (pid_t child : children) {
    finish(child);
  }
  return figures;
}

// A writer of 512-frame blocks (1024 bytes) to /dev/null, each at its own
// absolute deadline, 48000 frames a second, for `seconds`.
void PacedWriter(double seconds) {
  const int fd = open("/dev/null", O_WRONLY);
  static char block[1024];
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long period_ns = 512L * 1'000'000'000 / 48000;
  for (long i = 0; i < static_cast<long>(seconds * 48000 / 512); ++i) {
    next.tv_nsec += period_ns;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (write(fd, block, sizeof block) < 0) {
      _exit(1);
    }
  }
}

void PrintPlaying(const char* name, const std::vector<Playing>& figures,
                  const char* goal) {
  std::vector<double> cpu, wakeups;
  for (const Playing& figure : figures) {
    cpu.push_back(figure.cpu_share);
    wakeups.push_back(figure.wakeups_per_s);
  }
  std::printf("  %-34s %5.2f%% of a core, %5.0f wake-ups/s%s\n", name,
              100 * Median(cpu), Median(wakeups), goal);
}

void PlayingFigures(const std::string& program, const std::string& dir) {
  const std::string song = dir + "/tensec.txt";
  // 20 quarter notes at tempo 120: 20 x 300 ticks, 10.3 s.
  WriteSong(song, QuarterNotes(20));
  auto wait = [](pid_t child) { waitpid(child, nullptr, 0); };
  std::printf(
      "while playing 10 s (measured from 1 s to 9 s), median of %d "
      "played side by side:\n",
      kRuns);
  PrintPlaying(
      "ZORVELIN_AUDIO=none",
      MeasurePlaying(
          kRuns,
          [&](int) {
            return Start({program, "tensec.txt"}, {"ZORVELIN_AUDIO=none"}, dir);
          },
          wait),
      " (goal 0.3%, 100/s)");
  PrintPlaying("SDL's disk driver",
               MeasurePlaying(
                   kRuns,
                   [&](int i) {
                     return Start(
                         {program, "tensec.txt"},
                         {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk",
                          "SDL_DISKAUDIOFILE=" + dir + "/disk" +
                              std::to_string(i) + ".raw"},
                         dir);
                   },
                   wait),
               " (goal 0.5%)");
  PrintPlaying("peer: a paced writer of 512 frames",
               MeasurePlaying(
                   kRuns,
                   [](int) {
                     const pid_t child = fork();
                     if (child == 0) {
                       PacedWriter(10);
                       _exit(0);
                     }
                     return child;
                   },
                   wait),
               "");
  std::fflush(stdout);
}

// ------------------------------------------------------------------- end

// The seconds from the time `arguments` (bench/tone_play) prints after
// `stamp` to its exit, on SDL's disk driver, paced; -1 when it prints none.
double StampToExit(const std::vector<std::string>& arguments,
                   const std::string& stamp, const std::string& dir) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return -1;
  }
  const Clock::time_point start = Clock::now();
  const pid_t child =
      Start(arguments,
            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/end.raw"},
            dir, out[1]);
  close(out[1]);
  std::string text;
  char bytes[4096];
  for (ssize_t got; (got = read(out[0], bytes, sizeof bytes)) > 0;) {
    text.append(bytes, static_cast<size_t>(got));
  }
  close(out[0]);
  const Ended ended = WaitFor(child, start);
  const auto at = text.find(stamp + " ");
  if (at == std::string::npos) {
    return -1;
  }
  const long long stamp_ns = std::atoll(text.c_str() + at + stamp.size() + 1);
  const long long exit_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          ended.at.time_since_epoch())
          .count();
  return static_cast<double>(exit_ns - stamp_ns) / 1e9;
}

// bench/tone_play plays 2 s on SDL's disk driver and says when the tune has
// been heard (WaitForEnd returned); from then to the exit the device drains
// and closes. Its peer is SDL alone closing a device that plays silence:
// the device's own drain, which the program cannot shorten.
void EndFigures(const std::string& tone_play, const std::string& dir) {
  std::vector<double> heard_to_exit, sdl_close;
  for (int i = 0; i < kRuns; ++i) {
    heard_to_exit.push_back(
        StampToExit({tone_play, "auto", "2"}, "heard at", dir));
    sdl_close.push_back(
        StampToExit({tone_play, "sdl-close"}, "closing at", dir));
  }
  if (Median(heard_to_exit) < 0 || Median(sdl_close) < 0) {
    std::printf("end: bench/tone_play printed no time\n");
    return;
  }
  std::printf(
      "end, median of %d (disk driver, paced): from the tune heard to the "
      "exit %.1f ms; SDL alone closing its device %.1f ms: %.1f ms beyond "
      "the device's own drain (goal 5 ms)\n",
      kRuns, 1000 * Median(heard_to_exit), 1000 * Median(sdl_close),
      1000 * (Median(heard_to_exit) - Median(sdl_close)));
  std::fflush(stdout);
}

// ---------------------------------------------------------------- memory

void MemoryFigures(const std::string& program, const std::string& examples,
                   const std::string& dir) {
  std::string smallest;
  std::uintmax_t smallest_size = UINTMAX_MAX;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() == ".txt" &&
        entry.file_size() < smallest_size) {
      smallest_size = entry.file_size();
      smallest = entry.path().filename().string();
    }
  }
  std::filesystem::copy_file(examples + "/" + smallest, dir + "/" + smallest,
                             std::filesystem::copy_options::overwrite_existing);
  WriteSong(dir + "/long20.txt", TwentyMinutes());
  auto peak = [&](const std::string& song, double* sound_s) {
    std::vector<double> peaks;
    for (int i = 0; i < 9; ++i) {
      const Ended ended = RunToEnd(
          {program, song}, {"ZORVELIN_AUDIO=file:" + dir + "/memory.wav"}, dir);
      peaks.push_back(static_cast<double>(ended.peak_kb));
    }
    *sound_s =
        static_cast<double>(std::filesystem::file_size(dir + "/memory.wav")) /
        96000;
    return Median(peaks);
  };
  double small_s = 0, large_s = 0;
  const double small_kb = peak(smallest, &small_s);
  const double large_kb = peak("long20.txt", &large_s);
  std::printf(
      "peak resident size, rendered to tmpfs, median of 9: %s (%.0f s) "
      "%.0f KB, a %.1f-minute song %.0f KB: %+.0f KB (goal at most +1024)\n",
      smallest.c_str(), small_s, small_kb, large_s / 60, large_kb,
      large_kb - small_kb);
  std::fflush(stdout);
}

#if ZORVELIN_SOUND_SERVER_RIG
// The PipeWire rig of the tests: from exec to the first loud sample that a
// reader of the sink's monitor gets, through `sdl_driver`. Less the time to
// the first sample handed over, this is the live path's output latency plus
// the stream's connection and the monitor's own capture latency, so an upper
// bound on the output latency. The CPU time of the whole 10-second song is
// `cpu_share`, of its wall time.
double FirstSoundAtMonitor(zorvelin::testing::SoundServer& server,
                           const std::string& program, const std::string& song,
                           const std::string& sdl_driver, double* cpu_share) {
  std::vector<std::string> env = server.ClientEnvironment();
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("HOME=/tmp");
  int monitor_pipe[2];
  if (pipe2(monitor_pipe, O_CLOEXEC) != 0) {
    return -1;
  }
  const ExecLine parec(
      "/usr/bin/parec",
      {"parec", "--device=zorvelin-sink.monitor", "--rate=48000",
       "--channels=1", "--format=s16le", "--raw", "--latency-msec=5"},
      env);
  pid_t reader = fork();
  if (reader == 0) {
    dup2(monitor_pipe[1], 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    parec.Exec();
  }
  close(monitor_pipe[1]);
  // The reader's stream is up and the monitor flows before the program runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  uint8_t drain[65536];
  fcntl(monitor_pipe[0], F_SETFL, O_NONBLOCK);
  while (read(monitor_pipe[0], drain, sizeof drain) > 0) {
  }
  env.push_back("ZORVELIN_AUDIO=auto");
  env.push_back("SDL_AUDIODRIVER=" + sdl_driver);
  Clock::time_point start = Clock::now();
  const pid_t child = Start({program, song}, env);
  const double first = FirstLoudSample(monitor_pipe[0], start);
  if (cpu_share != nullptr) {
    *cpu_share = WaitFor(child, start).cpu_s / Seconds(Clock::now() - start);
  } else {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
  close(monitor_pipe[0]);
  return first;
}

void SoundServerFigures(const std::string& program, const std::string& examples,
                        const std::string& dir) {
  zorvelin::testing::SoundServer server(
      zorvelin::testing::SoundServer::Kind::kPipeWire, 256);
  if (!server.started()) {
    std::printf("PipeWire rig: cannot start (%s)\n", server.failure().c_str());
    return;
  }
  const std::string ten_seconds = dir + "/tensec.txt";
  WriteSong(ten_seconds, QuarterNotes(20));
  const std::string scale =
      std::filesystem::absolute(examples + "/scale.txt").string();
  for (const char* driver : {"pipewire", "pulseaudio"}) {
    std::vector<double> heard;
    for (int i = 0; i < 10; ++i) {
      heard.push_back(
          FirstSoundAtMonitor(server, program, scale, driver, nullptr));
    }
    double cpu_share = 0;
    FirstSoundAtMonitor(server, program, ten_seconds, driver, &cpu_share);
    std::printf(
        "PipeWire rig (quantum 256), SDL driver %s: start to first sound at "
        "the sink's monitor median of 10 %.1f ms; 10-second song cpu %.2f%% "
        "of one core (goal 1%%)\n",
        driver, 1000 * Median(heard), 100 * cpu_share);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The program measured, and optionally another build's to measure beside
  // it in the same rounds.
  std::vector<std::string> programs = {
      std::filesystem::absolute(argc > 1 ? argv[1] : "build/zorvelin")};
  if (argc > 3) {
    programs.push_back(std::filesystem::absolute(argv[3]));
  }
  const std::string examples =
      std::filesystem::absolute(argc > 2 ? argv[2] : "examples");
  // On tmpfs, so that the disk is not what is measured.
  const std::string dir = "/dev/shm/zorvelin-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);

  RenderFigures(programs, dir);
  StartFigures(programs, examples, dir);
  for (const std::string& program : programs) {
    std::printf("%s\n", program.c_str());
    PlayingFigures(program, dir);
    const std::string tone_play =
        (std::filesystem::path(program).parent_path() / "bench" / "tone_play")
            .string();
    if (access(tone_play.c_str(), X_OK) == 0) {
      EndFigures(tone_play, dir);
    } else {
      std::printf("end: %s is missing\n", tone_play.c_str());
    }
    MemoryFigures(program, examples, dir);
#if ZORVELIN_SOUND_SERVER_RIG
    SoundServerFigures(program, examples, dir);
#endif
  }
  std::filesystem::remove_all(dir);
  return 0;
}
