// Helpers for the tests of the built program under faults: songs of a known
// length, a run that also reports the child's peak resident size, waiting
// for a condition by polling, and reading back the raw samples that SDL's
// disk driver writes.
#ifndef ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_
#define ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "wav_analysis.h"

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

inline std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

using MeasuredRun = RunResult;

// Runs the built zorvelin in `directory` as RunProgram does (no controlling
// terminal, stdin from /dev/null, ZORVELIN_AUDIO=none unless given).
inline MeasuredRun RunMeasured(const std::vector<std::string>& arguments,
                               const std::filesystem::path& directory,
                               std::vector<std::string> environment = {}) {
  RunOptions options;
  options.arguments = arguments;
  options.environment = std::move(environment);
  options.directory = directory;
  return RunProgram(options);
}

// The one-line report of an error, as standard output has it.
inline std::string ReportLine(const std::string& message) {
  return "\r\n" + message +
         " in line No line number in module ZORVELIN at address ";
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_FAULT_SUPPORT_H_
