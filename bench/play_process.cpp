// Whole runs of the built program, timed from outside: how long from start
// to the first sample of sound, from the end of the last note to the exit,
// how much processor time a 10-second song takes, and how long the longest
// example takes to render to a file.
//
//   bench/play_process [PROGRAM [EXAMPLES_DIR]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Starts `program song` in a session of its own, its standard streams on
// /dev/null and `environment` all it gets; returns its pid.
pid_t StartQuietly(const std::string& program, const std::string& song,
                   std::vector<std::string> environment) {
  const ExecLine line(program, {program, song}, std::move(environment));
  const pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    setsid();
    line.Exec();
  }
  return child;
}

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
        return std::chrono::duration<double>(Clock::now() - start).count();
      }
      odd = !odd;
    }
  }
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall_s = 0;
  double cpu_s = 0;
  double first_sound_s = -1;  // from start, when the first loud sample was out
  double last_sound_s = -1;   // when the last loud sample was out
};

// Runs `program song` with `environment`; when `raw` is given, watches that
// file (SDL's disk driver output) for the first and last loud sample.
Run RunOnce(const std::string& program, const std::string& song,
            const std::vector<std::string>& environment,
            const std::string& raw) {
  std::filesystem::remove(raw.empty() ? "/nonexistent" : raw);
  std::vector<std::string> env = environment;
  env.push_back("PATH=/usr/bin:/bin");
  Clock::time_point start = Clock::now();
  const pid_t child = StartQuietly(program, song, std::move(env));
  Run run;
  std::size_t consumed = 0;
  int status = 0;
  rusage usage{};
  auto seconds_since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (;;) {
    pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (!raw.empty()) {
      std::ifstream in(raw, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(consumed));
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto sample =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                 (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (std::abs(sample) > 300) {
          double now = seconds_since_start();
          if (run.first_sound_s < 0) {
            run.first_sound_s = now;
          }
          run.last_sound_s = now;
        }
      }
      consumed += bytes.size() & ~std::size_t{1};
    }
    if (done == child) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.wall_s = seconds_since_start();
  run.cpu_s = CpuSeconds(usage);
  return run;
}

// The time from exec to the first loud sample handed to the device: SDL's
// disk driver writes into a named pipe without pacing (SDL_DISKAUDIODELAY=0),
// and the pipe is read as fast as it fills, so a sample reaches the reader
// as soon as the program's callback has handed it over, without the 10 ms a
// buffer that the paced driver sleeps, which is the device's latency.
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
  const pid_t child = StartQuietly(
      program, song,
      {"ZORVELIN_AUDIO=auto", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=0",
       "SDL_DISKAUDIOFILE=" + fifo, "PATH=/usr/bin:/bin"});
  const double first = FirstLoudSample(fd, start);
  // The rest of the tune is not needed.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  std::filesystem::remove(fifo);
  return first;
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
  const pid_t child = StartQuietly(program, song, env);
  const double first = FirstLoudSample(monitor_pipe[0], start);
  int status = 0;
  rusage usage{};
  if (cpu_share != nullptr) {
    wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(Clock::now() - start).count();
    *cpu_share = CpuSeconds(usage) / wall;
  } else {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
  close(monitor_pipe[0]);
  return first;
}
#endif

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string TenSecondSong(const std::string& dir) {
  std::string path = dir + "/tensec.txt";
  std::ofstream out(path, std::ios::binary);
  // 20 quarter notes at tempo 120: 20 x 300 ticks of 2048/1193180 s.
  for (int i = 0; i < 20; ++i) {
    out << "note\t" << (25 + i % 12) << "\r\nquarter\t4\r\n";
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : "build/zorvelin";
  std::string examples = argc > 2 ? argv[2] : "examples";
  std::string dir = std::filesystem::temp_directory_path() / "zorvelin-bench";
  std::filesystem::create_directories(dir);
  std::string raw = dir + "/disk.raw";
  std::vector<std::string> disk = {"ZORVELIN_AUDIO=auto",
                                   "SDL_AUDIODRIVER=disk",
                                   "SDL_DISKAUDIOFILE=" + raw};

  std::vector<double> handed;
  for (int i = 0; i < 20; ++i) {
    handed.push_back(
        FirstSampleHandedOver(program, examples + "/scale.txt", dir + "/fifo"));
  }
  std::printf(
      "start to first sample of sound handed to the device: median of 20 "
      "%.1f ms (goal 20 ms)\n",
      1000 * Median(handed));

#if ZORVELIN_SOUND_SERVER_RIG
  {
    zorvelin::testing::SoundServer server(
        zorvelin::testing::SoundServer::Kind::kPipeWire, 256);
    if (!server.started()) {
      std::printf("PipeWire rig: cannot start (%s)\n",
                  server.failure().c_str());
    }
    const std::string ten_seconds = TenSecondSong(dir);
    for (const char* driver : {"pipewire", "pulseaudio"}) {
      if (!server.started()) {
        break;
      }
      std::vector<double> heard;
      for (int i = 0; i < 10; ++i) {
        heard.push_back(FirstSoundAtMonitor(
            server, program, examples + "/scale.txt", driver, nullptr));
      }
      double cpu_share = 0;
      FirstSoundAtMonitor(server, program, ten_seconds, driver, &cpu_share);
      std::printf(
          "PipeWire rig (quantum 256), SDL driver %s: start to first sound at "
          "the sink's monitor median of 10 %.1f ms, that is %.1f ms after it "
          "was handed over; 10-second song cpu %.2f%% of one core\n",
          driver, 1000 * Median(heard), 1000 * (Median(heard) - Median(handed)),
          100 * cpu_share);
    }
  }
#endif

  std::vector<double> first;
  std::vector<double> tail;
  for (int i = 0; i < 5; ++i) {
    Run run = RunOnce(program, examples + "/scale.txt", disk, raw);
    first.push_back(run.first_sound_s);
    tail.push_back(run.wall_s - run.last_sound_s);
  }
  std::printf(
      "start to first sample of sound written by the paced disk driver, its "
      "buffering included: median %.1f ms\n",
      1000 * Median(first));
  std::printf(
      "last loud sample written to exit (disk driver): median %.1f ms\n",
      1000 * Median(tail));

  std::string song = TenSecondSong(dir);
  for (const auto& [name, environment, watch] :
       {std::tuple{"none", std::vector<std::string>{"ZORVELIN_AUDIO=none"},
                   std::string()},
        std::tuple{"disk driver", disk, raw}}) {
    Run run = RunOnce(program, song, environment, watch);
    std::printf(
        "10-second song, %s: wall %.3f s, cpu %.3f s (%.2f%% of one core)\n",
        name, run.wall_s, run.cpu_s, 100 * run.cpu_s / run.wall_s);
  }

  std::vector<double> render;
  std::string longest;
  std::uintmax_t longest_size = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.file_size() > longest_size) {
      longest_size = entry.file_size();
      longest = entry.path().string();
    }
  }
  for (int i = 0; i < 10; ++i) {
    Run run = RunOnce(program, longest,
                      {"ZORVELIN_AUDIO=file:" + dir + "/render.wav"}, "");
    render.push_back(run.wall_s);
  }
  std::printf("render %s to WAV: median %.1f ms\n", longest.c_str(),
              1000 * Median(render));
  std::filesystem::remove_all(dir);
  return 0;
}
