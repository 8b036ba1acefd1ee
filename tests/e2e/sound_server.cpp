/*
 * Runs a private sound server with a single null sink for a test and records what is played into
 * it. The constructor lays out a temporary home and runtime folder, starts PulseAudio or the
 * PipeWire processes through Spawn, and polls them with client tools through Query and WaitFor
 * until they answer. A server that does not come up is noted in failure_ along with the end of its
 * log. Programs reach the server through ClientEnvironment; StartRecording comes before the sound
 * and StopRecording after it. The destructor ends whatever is still running, clients before the
 * servers they use.
 */
#include "sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "run_program.h"
#include "support/exec_line.h"

namespace zorvelin::testing {

namespace {

using std::chrono::milliseconds;

// The server configurations, the readiness checks and the recorders all find the sink by this one
// name.
constexpr char kSinkName[] = "zorvelin-sink";
// A server that is not up within this long will not come up.
constexpr milliseconds kStartLimit(10000);

// The servers' data threads run in real time where the system allows it, as
// a desktop's PipeWire does (there through RealtimeKit): at a quantum of
// 256 frames a server thread that an ordinary scheduler delays by 5 ms on a
// loaded machine drops a piece of the sound.
constexpr char kRealTime[] =
    "  { name = libpipewire-module-rt\n"
    "    args = { nice.level = -11 rt.prio = 88 }\n"
    "    flags = [ ifexists nofail ] }\n";

// The graph of one timer-driven null sink, and only the modules its clients
// need. The minimum quantum is pinned, also for a virtual machine, where
// PipeWire would otherwise raise it to 1024.
std::string PipeWireConfig(int min_quantum) {
  // At 48000 Hz a quantum of 256 frames is a cycle of about 5.3 ms. Default and minimum get the
  // same number, while the maximum leaves room for clients that ask for more.
  const std::string quantum = std::to_string(min_quantum);
  return "context.properties = {\n"
         "  default.clock.rate = 48000\n"
         "  default.clock.allowed-rates = [ 48000 ]\n"
         "  default.clock.quantum = " +
         quantum +
         "\n"
         "  default.clock.min-quantum = " +
         quantum +
         "\n"
         "  default.clock.max-quantum = 8192\n"
         "  vm.overrides = { default.clock.min-quantum = " +
         quantum +
         " }\n"
         "  support.dbus = false\n"
         "  core.daemon = true\n"
         "  core.name = pipewire-0\n"
         "}\n"
         "context.spa-libs = {\n"
         "  audio.convert.* = audioconvert/libspa-audioconvert\n"
         "  support.* = support/libspa-support\n"
         "}\n"
         "context.modules = [\n" +
         kRealTime +
         "  { name = libpipewire-module-protocol-native }\n"
         "  { name = libpipewire-module-metadata }\n"
         "  { name = libpipewire-module-spa-node-factory }\n"
         "  { name = libpipewire-module-client-node }\n"
         "  { name = libpipewire-module-access }\n"
         "  { name = libpipewire-module-adapter }\n"
         "  { name = libpipewire-module-link-factory }\n"
         "  { name = libpipewire-module-session-manager }\n"
         "]\n"
         "context.objects = [\n"
         "  { factory = adapter\n"
         "    args = {\n"
         "      factory.name = support.null-audio-sink\n"
         "      node.name = " +
         kSinkName +
         "\n"
         // SDL's PipeWire driver lists only the sinks with a description.
         "      node.description = \"Zorvelin Null Sink\"\n"
         "      media.class = Audio/Sink\n"
         "      audio.position = [ MONO ]\n"
         "      audio.rate = 48000\n"
         "      priority.session = 2000\n"
         "      priority.driver = 2000\n"
         "      monitor.channel-volumes = true\n"
         "      object.linger = true\n"
         "    }\n"
         "  }\n"
         "]\n";
}

// Configures a second pipewire process that speaks the PulseAudio protocol and is itself a client
// of the graph. Its address "unix:native" stands for pulse/native under XDG_RUNTIME_DIR, the same
// socket that ClientEnvironment names. The minimum quantum is written as a fraction of a second
// here, such as 256/48000.
std::string PipeWirePulseConfig(int min_quantum) {
  return std::string(
             "context.properties = { support.dbus = false }\n"
             "context.spa-libs = {\n"
             "  audio.convert.* = audioconvert/libspa-audioconvert\n"
             "  support.* = support/libspa-support\n"
             "}\n"
             "context.modules = [\n") +
         kRealTime +
         "  { name = libpipewire-module-protocol-native }\n"
         "  { name = libpipewire-module-client-node }\n"
         "  { name = libpipewire-module-adapter }\n"
         "  { name = libpipewire-module-metadata }\n"
         "  { name = libpipewire-module-protocol-pulse args = { } }\n"
         "]\n"
         "pulse.properties = {\n"
         "  server.address = [ \"unix:native\" ]\n"
         "  vm.overrides = { pulse.min.quantum = " +
         std::to_string(min_quantum) +
         "/48000 }\n"
         "}\n";
}

// WirePlumber with only what links a stream to the default sink: no device
// monitors, no D-Bus, nothing kept between runs.
constexpr char kWirePlumberConfig[] =
    "context.properties = {\n"
    "  log.level = 2\n"
    "  wireplumber.script-engine = lua-scripting\n"
    "  support.dbus = false\n"
    "}\n"
    "context.spa-libs = {\n"
    "  audio.convert.* = audioconvert/libspa-audioconvert\n"
    "  support.* = support/libspa-support\n"
    "}\n"
    "context.modules = [\n"
    "  { name = libpipewire-module-protocol-native }\n"
    "  { name = libpipewire-module-client-node }\n"
    "  { name = libpipewire-module-client-device }\n"
    "  { name = libpipewire-module-adapter }\n"
    "  { name = libpipewire-module-metadata }\n"
    "  { name = libpipewire-module-session-manager }\n"
    "]\n"
    "wireplumber.components = [\n"
    "  { name = libwireplumber-module-lua-scripting, type = module }\n"
    "  { name = zorvelin.lua, type = config/lua }\n"
    "]\n";

// The two helpers only fill the table `components`, from which WirePlumber loads its modules and
// scripts. The configuration above refers to this text as zorvelin.lua, so StartPipeWire has to
// write it under that name beside wireplumber.conf.
constexpr char kWirePlumberPolicy[] =
    "components = {}\n"
    "local function module(name, args)\n"
    "  components[name] = { \"libwireplumber-module-\" .. name,\n"
    "                       type = \"module\", args = args }\n"
    "end\n"
    "local function script(name, args)\n"
    "  components[name] = { name, type = \"script/lua\", args = args }\n"
    "end\n"
    "module(\"metadata\")\n"
    "module(\"si-node\")\n"
    "module(\"si-audio-adapter\")\n"
    "module(\"si-standard-link\")\n"
    "module(\"si-audio-endpoint\")\n"
    "module(\"default-nodes\", { [\"use-persistent-storage\"] = false })\n"
    "module(\"default-nodes-api\")\n"
    "local policy = { [\"move\"] = true, [\"follow\"] = true,\n"
    "  [\"filter.forward-format\"] = false, [\"audio.no-dsp\"] = false,\n"
    "  [\"duck.level\"] = 0.3 }\n"
    "script(\"create-item.lua\", policy)\n"
    "script(\"policy-node.lua\", policy)\n";

// Keeps the last 2000 bytes, so the first line shown may be cut. A log that cannot be read gives
// an empty text.
std::string Tail(const std::filesystem::path& log) {
  std::string text = ReadFile(log);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

// Members are initialised in the order of their declaration, so dir_ has to be declared before
// runtime_, which is made from its path. A server that fails to start does not throw here; the
// reason is left in failure_.
SoundServer::SoundServer(Kind kind, int min_quantum)
    : kind_(kind), min_quantum_(min_quantum), runtime_(dir_.path() / "run") {
  // Holds the servers' sockets. The XDG rules want such a folder open to its owner alone, hence
  // the mode 0700 below.
  std::filesystem::create_directories(runtime_);
  std::filesystem::create_directories(dir_.path() / "home");
  ::chmod(runtime_.c_str(), 0700);
  // Only kPipeWire gets the session manager; any other kind that is not PulseAudio runs the graph
  // and the pulse server without it.
  if (kind == Kind::kPulseAudio) {
    StartPulseAudio();
  } else {
    StartPipeWire(min_quantum, kind == Kind::kPipeWire);
  }
}

SoundServer::~SoundServer() {
  // A process stopped by SIGSTOP does not act on SIGTERM until it is continued, so without this
  // each End would wait out its limit and then kill.
  Continue();
  // Still set when a recording was started but StopRecording was not called.
  if (recorder_ > 0) {
    End(recorder_, true);
  }
  // The session manager and the pulse server before the graph they use.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    End(*it, true);
  }
  // PulseAudio put itself in the background and is no child of this process, so End has to probe
  // for it instead of reaping it.
  if (daemon_ > 0) {
    End(daemon_, false);
  }
}

// XDG_RUNTIME_DIR leads PipeWire's own clients to the server and PULSE_SERVER leads PulseAudio's.
// The socket path is the same for both kinds of server, so a test need not tell them apart.
std::vector<std::string> SoundServer::ClientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_.string(),
          "PULSE_SERVER=unix:" + (runtime_ / "pulse" / "native").string()};
}

// Starts /usr/bin/command[0] in the background, with its output added to a log in the temporary
// folder. The environment is built from nothing, so the user's own sound settings do not leak in.
// The caller takes over the pid and has to reap it, by End or by waitpid.
pid_t SoundServer::Spawn(const std::vector<std::string>& command,
                         const std::vector<std::string>& extra_environment,
                         const std::string& log_name) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (dir_.path() / "home").string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "XDG_CONFIG_HOME=" + (dir_.path() / "home" / "config").string(),
      "XDG_STATE_HOME=" + (dir_.path() / "home" / "state").string(),
      "PULSE_SERVER=unix:" + (runtime_ / "pulse" / "native").string()};
  environment.insert(environment.end(), extra_environment.begin(),
                     extra_environment.end());
  const std::string log = (dir_.path() / log_name).string();
  const ExecLine line("/usr/bin/" + command[0], command,
                      std::move(environment));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    line.Exec();
  }
  return pid;
}

// Runs a client tool to its end and returns its standard output. An empty result can mean that the
// pipe failed, that the tool failed, or that it had nothing to say; callers treat these alike as
// "not yet".
std::string SoundServer::Query(const std::vector<std::string>& command) const {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return "";
  }
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin", "HOME=" + (dir_.path() / "home").string()};
  for (const std::string& entry : ClientEnvironment()) {
    environment.push_back(entry);
  }
  const ExecLine line("/usr/bin/" + command[0], command,
                      std::move(environment));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(null_fd, 2);
    line.Exec();
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t count;
  // The parent's write end is closed by now, so read returns 0 as soon as the tool has ended.
  while ((count = ::read(out[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Output of a tool that failed half way is dropped, so WaitFor cannot take it for an answer.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

// Repeats the query every 50 ms until its output holds `expected`. That text must not be empty,
// since an empty string is found even in the result of a failed query.
bool SoundServer::WaitFor(const std::string& what,
                          const std::vector<std::string>& query,
                          const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Query(query).find(expected) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  // The 10 s repeat kStartLimit by hand and have to change with it.
  failure_ = what + " did not come up within 10 s";
  return false;
}

void SoundServer::Fail(const std::string& why, const std::string& log_name) {
  // Callers may pass failure_ itself as `why`: the right side is built in full as a new string
  // before the assignment overwrites it.
  failure_ = why + "; its log ends:\n" + Tail(dir_.path() / log_name);
}

void SoundServer::StartPulseAudio() {
  // Has to be the path that ClientEnvironment gives out, as the protocol module below listens
  // there.
  const std::string socket = (runtime_ / "pulse" / "native").string();
  const pid_t starter = Spawn(
      {"pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1",
       "--use-pid-file=yes", "--disallow-exit",
       "--log-target=file:" + (dir_.path() / "pulseaudio.log").string(), "-L",
       "module-null-sink sink_name=" + std::string(kSinkName) +
           " rate=48000 channels=1",
       "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
      {}, "pulseaudio-start.log");
  // With --daemonize=yes the first process exits once the daemon is up or has failed, so its
  // status tells how the start went. The daemon's own pid comes from the pid file.
  int status = 0;
  ::waitpid(starter, &status, 0);
  const std::string pid_text = ReadFile(runtime_ / "pulse" / "pid");
  // daemon_ is set before the status is looked at, so the destructor also ends a daemon whose
  // starter reported a failure.
  if (!pid_text.empty()) {
    daemon_ = static_cast<pid_t>(std::stol(pid_text));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || daemon_ <= 0) {
    Fail("pulseaudio did not start", "pulseaudio.log");
    return;
  }
  // Waits for the null sink to be the default, not just for an answer, because a program that
  // names no sink plays to the default one.
  WaitFor("pulseaudio", {"pactl", "info"},
          "Default Sink: " + std::string(kSinkName));
}

// Leaves out the recorder, so Stop freezes the servers while the recorder itself keeps running.
std::vector<pid_t> SoundServer::ServerPids() const {
  std::vector<pid_t> pids = children_;
  if (daemon_ > 0) {
    pids.push_back(daemon_);
  }
  return pids;
}

void SoundServer::Stop() {
  // SIGSTOP cannot be caught, and the sockets stay open: clients meet a server that is silent, not
  // one that is gone.
  for (pid_t pid : ServerPids()) {
    ::kill(pid, SIGSTOP);
  }
  stopped_ = true;
}

void SoundServer::Continue() {
  // Lets the destructor call this whether or not Stop came before.
  if (!stopped_) {
    return;
  }
  for (pid_t pid : ServerPids()) {
    ::kill(pid, SIGCONT);
  }
  stopped_ = false;
}

void SoundServer::StartPipeWire(int min_quantum, bool session_manager) {
  const std::filesystem::path wireplumber_dir = dir_.path() / "wireplumber";
  std::filesystem::create_directories(wireplumber_dir);
  dir_.Write("pipewire.conf", PipeWireConfig(min_quantum));
  dir_.Write("pipewire-pulse.conf", PipeWirePulseConfig(min_quantum));
  dir_.Write("wireplumber/wireplumber.conf", kWirePlumberConfig);
  dir_.Write("wireplumber/zorvelin.lua", kWirePlumberPolicy);
  // Each pid goes into children_ before its check, so the destructor ends the process even when
  // the check fails. The order of starting matters as well, since the destructor walks the list
  // backwards to end the graph last.
  children_.push_back(
      Spawn({"pipewire", "-c", (dir_.path() / "pipewire.conf").string()}, {},
            "pipewire.log"));
  // The null sink is made from the configuration's context.objects, so its name among the nodes
  // shows that the graph is ready for clients.
  if (!WaitFor("pipewire", {"pw-cli", "ls", "Node"}, kSinkName)) {
    // WaitFor has just filled failure_; Fail adds the end of the log to it.
    Fail(failure_, "pipewire.log");
    return;
  }
  if (session_manager) {
    children_.push_back(Spawn(
        {"wireplumber"}, {"WIREPLUMBER_CONFIG_DIR=" + wireplumber_dir.string()},
        "wireplumber.log"));
  }
  children_.push_back(
      Spawn({"pipewire", "-c", (dir_.path() / "pipewire-pulse.conf").string()},
            {}, "pipewire-pulse.log"));
  // The session manager publishes the default sink as metadata, so the sink's name there shows
  // that it has seen the sink and can link streams to it. Without a session manager there is
  // nothing to wait for.
  if (session_manager &&
      !WaitFor("wireplumber", {"pw-metadata", "0", "default.audio.sink"},
               kSinkName)) {
    Fail(failure_, "wireplumber.log");
    return;
  }
  // Asks just for the server's name, because a graph without a session manager need not have a
  // default sink.
  if (!WaitFor("pipewire-pulse", {"pactl", "info"}, "Server Name")) {
    Fail(failure_, "pipewire-pulse.log");
  }
}

void SoundServer::StartRecording() {
  const std::string sink = kSinkName;
  if (kind_ == Kind::kPulseAudio) {
    recording_ = dir_.path() / "recording.raw";
    // parec writes to its standard output, so a shell is needed for the redirection. `exec` puts
    // parec in the shell's place: recorder_ is then parec's own pid, and the SIGINT of
    // StopRecording reaches it directly.
    recorder_ = Spawn({"sh", "-c",
                       "exec parec -d " + sink +
                           ".monitor --rate=48000 --channels=1 "
                           "--format=s16le --raw --latency-msec=20 > " +
                           recording_.string()},
                      {}, "recorder.log");
  } else {
    // pw-record writes a WAV file by itself. The property stream.capture.sink makes it take what
    // the sink plays, where it would otherwise look for a source.
    recording_ = dir_.path() / "recording.wav";
    // The recorder asks for the smallest quantum, so that the graph runs at
    // it before the program's stream joins. With a larger one (pw-record's
    // default of 100 ms) the graph changes its quantum when the program's
    // stream joins, and on a loaded machine the monitor can lose a quantum
    // of the recording right then.
    recorder_ = Spawn(
        {"pw-record", "--target", sink, "-P", "{ stream.capture.sink = true }",
         "--latency", std::to_string(min_quantum_), "--rate", "48000",
         "--channels", "1", "--format", "s16", recording_.string()},
        {}, "recorder.log");
  }
  // The recorder is a stream of the server before anything plays.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // An empty answer means that no recording stream is listed yet. The pulse server answers pactl
  // under PipeWire too, so one query serves both kinds. When the time runs out, the method goes on
  // without setting failure_.
  while (std::chrono::steady_clock::now() < deadline &&
         Query({"pactl", "list", "short", "source-outputs"}).empty()) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  // A stream that is listed need not be receiving samples yet, hence the extra pause.
  std::this_thread::sleep_for(milliseconds(200));
}

Wav SoundServer::StopRecording() {
  // Whatever is still in the server's buffers reaches the monitor.
  std::this_thread::sleep_for(milliseconds(300));
  // SIGINT lets the recorder finish its file, and waiting for its exit makes sure that the file is
  // complete before it is read below.
  if (recorder_ > 0) {
    ::kill(recorder_, SIGINT);
    int status = 0;
    ::waitpid(recorder_, &status, 0);
    // Keeps the destructor from signalling a pid that the system may have given to another process
    // by then.
    recorder_ = -1;
  }
  // The raw recording has no header to tell its rate, so kRateHz has to agree with the --rate
  // given to parec.
  if (kind_ == Kind::kPulseAudio) {
    return ReadRaw16(recording_.string(), kRateHz);
  }
  return ReadWav(recording_.string());
}

// Asks a process to end and gives it 3 s before killing it. `child` says whether this process may
// reap it.
void SoundServer::End(pid_t pid, bool child) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
  for (;;) {
    // An ended child stays a zombie, on which kill with signal 0 still succeeds, so a child is
    // gone only once waitpid has reaped it. For the daemon, signal 0 sends nothing and just tests
    // whether the pid exists.
    const bool gone =
        child ? ::waitpid(pid, nullptr, WNOHANG) == pid : ::kill(pid, 0) != 0;
    if (gone) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // After SIGKILL a blocking wait is short, and it leaves no zombie behind.
      if (child) {
        ::waitpid(pid, nullptr, 0);
      }
      return;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace zorvelin::testing
