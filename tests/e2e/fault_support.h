// Helpers for the tests of the built program under faults: songs of a known
// length, a run that also reports the child's peak resident size, waiting
// for a condition by polling, and reading back the raw samples that SDL's
// disk driver writes.
#ifndef ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_
#define ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace zorvelin::testing {

// A song of `pairs` notes of length `length`, walking up the octave from
// middle C; at tempo 120 each note takes 2 / length seconds.
inline std::string NoteSong(int pairs, int length) {
  std::string song;
  for (int i = 0; i < pairs; ++i) {
    song += "note\t" + std::to_string(25 + i % 12) + "\r\n";
    song += "length\t" + std::to_string(length) + "\r\n";
  }
  return song;
}

// Polls `done` every 20 ms until it holds or `timeout` passes.
inline bool PollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

// Signed 16-bit mono samples as the disk driver writes them, as -1 to 1.
inline std::vector<double> RawSamples(const std::string& bytes) {
  std::vector<double> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<uint8_t>(bytes[2 * i]);
    const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<int16_t>(low | (high << 8)) / 32768.0;
  }
  return samples;
}

// The index of the first sample at or after `from` louder than `level`, or
// samples.size() when there is none.
inline std::size_t FirstLoud(const std::vector<double>& samples,
                             std::size_t from, double level) {
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (samples[i] > level || samples[i] < -level) {
      return i;
    }
  }
  return samples.size();
}

struct MeasuredRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + N after signal N
  std::chrono::milliseconds elapsed{0};
  long peak_resident_kb = 0;
};

// Runs the built zorvelin like RunProgram (no controlling terminal, stdin
// from /dev/null, ZORVELIN_AUDIO=none unless given) and also reports the
// child's peak resident size.
inline MeasuredRun RunMeasured(const std::vector<std::string>& arguments,
                               const std::filesystem::path& directory,
                               std::vector<std::string> environment = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::string program = BuiltProgram("zorvelin").string();
  environment.insert(environment.begin(), {"PATH=/usr/bin:/bin", "HOME=/tmp"});
  bool audio_given = false;
  for (const std::string& entry : environment) {
    audio_given |= entry.rfind("ZORVELIN_AUDIO=", 0) == 0;
  }
  if (!audio_given) {
    environment.push_back("ZORVELIN_AUDIO=none");
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<std::string> argument_copy = arguments;
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : argument_copy) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  MeasuredRun result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buffer[65536];
        const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
        if (count <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(count));
        }
      }
    }
  }
  int wait_status = 0;
  rusage usage{};
  ::wait4(child, &wait_status, 0, &usage);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  result.peak_resident_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

// The one-line report of an error, as standard output has it.
inline std::string ReportLine(const std::string& message) {
  return "\r\n" + message +
         " in line No line number in module ZORVELIN at address ";
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_
