// Whole runs of the built program, timed from outside: how long from start
// to the first sample of sound, from the end of the last note to the exit,
// how much processor time a 10-second song takes, and how long the longest
// example takes to render to a file.
//
//   bench/play_process [PROGRAM [EXAMPLES_DIR]]
#include <fcntl.h>
#include <sys/resource.h>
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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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
  Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    setsid();
    std::vector<std::string> env = environment;
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string p = program;
    std::string s = song;
    char* argv[] = {p.data(), s.data(), nullptr};
    execve(p.c_str(), argv, envp.data());
    _exit(127);
  }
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
  run.cpu_s =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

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

  std::vector<double> first;
  std::vector<double> tail;
  for (int i = 0; i < 5; ++i) {
    Run run = RunOnce(program, examples + "/scale.txt", disk, raw);
    first.push_back(run.first_sound_s);
    tail.push_back(run.wall_s - run.last_sound_s);
  }
  std::printf("start to first sample of sound (disk driver): median %.1f ms\n",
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
