// Real sound servers for tests, started by the test and private to it: a
// plain PulseAudio with a null sink, or PipeWire with WirePlumber and
// pipewire-pulse and a timer-driven null sink (or PipeWire with no session
// manager, which links no stream), each with its runtime folder in a
// temporary directory, no D-Bus, and its sink's monitor recorded.
#ifndef ZORVELIN_TESTS_E2E_SOUND_SERVER_H_
#define ZORVELIN_TESTS_E2E_SOUND_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wav_analysis.h"

namespace zorvelin::testing {

class SoundServer {
 public:
  // kPipeWireAlone is PipeWire and pipewire-pulse without WirePlumber: it
  // takes every connection and never starts a stream.
  enum class Kind { kPulseAudio, kPipeWire, kPipeWireAlone };
  static constexpr int kRateHz = 48000;

  // Starts the server and waits until its sink is the default one. The
  // PipeWire graph's smallest quantum is pinned to `min_quantum` frames (0
  // keeps PulseAudio's own buffering). Whether it started is `started()`.
  SoundServer(Kind kind, int min_quantum);
  // Ends every process it started, by its pid.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool started() const { return failure_.empty(); }
  // Why the server could not start, with the tail of its log.
  const std::string& failure() const { return failure_; }

  // The entries "NAME=VALUE" a client of this server runs with.
  std::vector<std::string> ClientEnvironment() const;

  // Records the sink's monitor from now until StopRecording, which returns
  // the recording (an empty Wav and a test failure when there is none).
  void StartRecording();
  Wav StopRecording();

  // Stops every process of the server with SIGSTOP (it still takes
  // connections, and answers none) and continues them; the destructor
  // continues a stopped server before it ends it.
  void Stop();
  void Continue();

  // Runs a client program of the server (pactl, pw-cli, ...) and returns its
  // standard output, or "" when it fails.
  std::string Query(const std::vector<std::string>& command) const;

 private:
  void StartPulseAudio();
  void StartPipeWire(int min_quantum, bool session_manager);
  std::vector<pid_t> ServerPids() const;
  pid_t Spawn(const std::vector<std::string>& command,
              const std::vector<std::string>& extra_environment,
              const std::string& log_name);
  bool WaitFor(const std::string& what, const std::vector<std::string>& query,
               const std::string& expected);
  void Fail(const std::string& why, const std::string& log_name);
  void End(pid_t pid, bool child);

  Kind kind_;
  int min_quantum_;
  TempDir dir_;
  std::filesystem::path runtime_;
  std::string failure_;
  std::vector<pid_t> children_;
  pid_t daemon_ = -1;  // the daemonized PulseAudio, not our child
  pid_t recorder_ = -1;
  bool stopped_ = false;
  std::filesystem::path recording_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_E2E_SOUND_SERVER_H_
