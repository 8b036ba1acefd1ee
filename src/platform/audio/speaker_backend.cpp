#include "platform/audio/speaker_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"
#include "platform/audio/render_target.h"

namespace zorvelin {

namespace {

static_assert(sizeof(input_event) == 24,
              "the events are the 64-bit kernel's input_event");

// The kernel divisor the driver loads for a tone of `hz`.
uint32_t KernelDivisor(uint32_t hz) { return kKernelTimerClockHz / hz; }

// How a speaker that cannot be had is put right.
constexpr std::string_view kLoadDriver =
    "load the driver with \"sudo modprobe pcspkr\" (and drop any \"blacklist "
    "pcspkr\" from /etc/modprobe.d)";
constexpr std::string_view kNameTarget =
    "name the speaker's event device "
    "(/dev/input/by-path/platform-pcspkr-event-spkr), a file or a FIFO, or "
    "set ZORVELIN_AUDIO=speaker to find the speaker";

std::string ErrnoText(int error) { return std::strerror(error); }

// The event that sounds `hz` (0: silence), stamped with the steady clock's
// time. Safe in a signal handler.
input_event ToneEvent(uint16_t hz) {
  input_event event{};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  event.time.tv_sec = now.tv_sec;
  event.time.tv_usec = now.tv_nsec / 1000;
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  return event;
}

bool TakesTones(int fd) {
  unsigned long bits[1] = {};
  static_assert(SND_TONE < sizeof(unsigned long) * 8);
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) {
    return false;
  }
  return (bits[0] >> SND_TONE & 1) != 0;
}

// What sysfs says of the input device with the number `device`: whether
// its EV_SND bits hold SND_TONE; nothing when sysfs does not tell. Readable
// by everyone, so a speaker the user may not open is still known for what
// it is, and no device need be opened to be asked.
std::optional<bool> SysfsTakesTones(dev_t device) {
  const std::string capabilities =
      "/sys/dev/char/" + std::to_string(major(device)) + ":" +
      std::to_string(minor(device)) + "/device/capabilities/snd";
  std::ifstream in(capabilities);
  if (!in) {
    return std::nullopt;
  }
  std::string word;
  std::string last;
  // The bitmap is written as hexadecimal words, the lowest last.
  while (in >> word) {
    last = word;
  }
  return !last.empty() &&
         (std::strtoul(last.c_str(), nullptr, 16) >> SND_TONE & 1) != 0;
}

std::optional<bool> SysfsTakesTones(const std::string& node) {
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
    return std::nullopt;
  }
  return SysfsTakesTones(status.st_rdev);
}

// /dev/input/event0, event1, ... in the order of their numbers.
std::vector<std::string> EventNodes() {
  std::vector<std::pair<unsigned long, std::string>> found;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() > 5 && name.starts_with("event") &&
          name.find_first_not_of("0123456789", 5) == std::string_view::npos) {
        found.emplace_back(std::strtoul(entry->d_name + 5, nullptr, 10),
                           std::string("/dev/input/") + entry->d_name);
      }
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> nodes;
  for (auto& [number, node] : found) {
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string NoPermission(const std::string& node) {
  std::string group_name = "input";
  struct stat status {};
  if (::stat(node.c_str(), &status) == 0) {
    if (const struct group* owner = ::getgrgid(status.st_gid)) {
      group_name = owner->gr_name;
    }
  }
  return "no permission to write " + node +
         ": install the udev rule 70-zorvelin-speaker.rules (see "
         "zorvelin(1)) and log in again, or join the device's group with "
         "\"sudo usermod -aG " +
         group_name + " $USER\"";
}

// Where the events go: a speaker device or a FIFO written straight, or a
// capture file made as a render is.
struct Opened {
  int fd = -1;
  bool fifo = false;
  std::string name;  // the node found, or the path named
  std::unique_ptr<RenderTarget> file;
  bool ok() const { return fd >= 0 || file != nullptr; }
};

Opened Straight(int fd, bool fifo, std::string name) {
  Opened opened;
  opened.fd = fd;
  opened.fifo = fifo;
  opened.name = std::move(name);
  return opened;
}

// Opens for writing the very node that `held` (an O_PATH descriptor) names,
// whatever has been put at its path since it was looked at; -1 with errno.
int ReopenForWriting(int held, const std::string& path, int flags) {
  const std::string self = "/proc/self/fd/" + std::to_string(held);
  int fd = ::open(self.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: the path again, taken only when it is still the same node.
    fd = ::open(path.c_str(), flags);
    struct stat was {};
    struct stat now {};
    if (fd >= 0 && (::fstat(held, &was) != 0 || ::fstat(fd, &now) != 0 ||
                    was.st_dev != now.st_dev || was.st_ino != now.st_ino)) {
      ::close(fd);
      errno = ESTALE;
      return -1;
    }
  }
  return fd;
}

// One run on a speaker at a time: a write lock on the open device or FIFO,
// which the kernel lets go when the run ends, however it ends. Empty when
// taken; else the line that names the run that has it.
std::string LockSpeaker(int fd, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      return "";
    }
    if (errno != EACCES && errno != EAGAIN) {
      // A node that takes no locks: nothing to share it by.
      return "";
    }
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
      return name + " is in use by another run (process " +
             std::to_string(holder.l_pid) + "): wait for it to end, or end it";
    }
    // Let go meanwhile: try again.
  }
  return name + " is in use by another run: wait for it to end";
}

// Takes the speaker for the run; closes `fd` and says why when another run
// has it.
bool Lock(Opened& opened, std::string* reason) {
  if (std::string busy = LockSpeaker(opened.fd, opened.name); !busy.empty()) {
    ::close(opened.fd);
    opened.fd = -1;
    *reason = busy;
    return false;
  }
  return true;
}

// The first input device that takes tones.
Opened FindSpeaker(std::string* reason) {
  std::string denied;
  for (const std::string& node : EventNodes()) {
    const std::optional<bool> known = SysfsTakesTones(node);
    if (known == false) {
      continue;
    }
    const int fd =
        ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if ((errno == EACCES || errno == EPERM) && denied.empty() &&
          known == true) {
        denied = node;
      }
      continue;
    }
    if (TakesTones(fd)) {
      Opened opened = Straight(fd, false, node);
      if (!Lock(opened, reason)) {
        return {};
      }
      return opened;
    }
    ::close(fd);
  }
  if (!denied.empty()) {
    *reason = NoPermission(denied);
  } else if (::access("/sys/module/pcspkr", F_OK) != 0) {
    *reason = "no input device takes tones and the pcspkr driver is not " +
              std::string("loaded: ") + std::string(kLoadDriver);
  } else {
    *reason =
        "the pcspkr driver is loaded but no /dev/input/event* device takes "
        "tones: " +
        std::string(kNameTarget);
  }
  return {};
}

// A FIFO's writer cannot open it before a reader has: the open is tried
// again for a while, so that a reader started just after the program is
// found, but a FIFO nobody reads does not hold the program forever.
constexpr auto kReaderWait = std::chrono::seconds(3);
constexpr auto kReaderRetry = std::chrono::milliseconds(10);

// Whether the file held by `fd` holds nothing but speaker events: whole
// input_events, each an EV_SND or an EV_SYN, as a run writes them.
bool IsSpeakerCapture(int fd) {
  std::vector<char> pending;
  char buffer[64 * sizeof(input_event)];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return pending.empty();
    }
    pending.insert(pending.end(), buffer, buffer + got);
    std::size_t whole = pending.size() / sizeof(input_event);
    for (std::size_t i = 0; i < whole; ++i) {
      input_event event{};
      std::memcpy(&event, pending.data() + i * sizeof event, sizeof event);
      if (event.type != EV_SND && event.type != EV_SYN) {
        return false;
      }
    }
    pending.erase(pending.begin(),
                  pending.begin() +
                      static_cast<std::ptrdiff_t>(whole * sizeof(input_event)));
  }
}

// A capture file: new, empty, or a capture of an earlier run, written as a
// render (put in place when the run completes it).
Opened OpenCapture(const std::string& path, const struct stat* status,
                   std::string* reason) {
  if (status != nullptr && status->st_size != 0) {
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened {};
    const bool capture =
        fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_ino == status->st_ino && opened.st_dev == status->st_dev &&
        opened.st_size % sizeof(input_event) == 0 && IsSpeakerCapture(fd);
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    if (fd < 0) {
      *reason = "cannot read " + path + " (" + ErrnoText(error) +
                "): name a new file, an empty one or an earlier capture";
      return {};
    }
    if (!capture) {
      *reason = path +
                " is a file that holds something other than speaker events; "
                "name a new file, an empty one or an earlier capture";
      return {};
    }
  }
  if (status == nullptr) {
    // A new file in a folder that is not there: the path is wrong.
    const auto slash = path.rfind('/');
    struct stat folder {};
    if (slash != std::string::npos &&
        ::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &folder) !=
            0) {
      *reason =
          path + ": " + ErrnoText(errno) + "; " + std::string(kNameTarget);
      return {};
    }
  }
  std::string why;
  std::unique_ptr<RenderTarget> file = RenderTarget::Open(path, true, &why);
  if (file == nullptr) {
    *reason =
        "cannot write " + path + " (" + why + "); " + std::string(kNameTarget);
    return {};
  }
  Opened opened;
  opened.name = path;
  opened.file = std::move(file);
  return opened;
}

Opened OpenDevice(const std::string& path, int held, const struct stat& status,
                  std::string* reason) {
  // Nothing is opened for writing before it is known to be a speaker: an
  // open alone can start some devices (a watchdog) or make a terminal the
  // controlling one.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    *reason = NoPermission(path);
    return {};
  }
  if (SysfsTakesTones(status.st_rdev) != true) {
    *reason = path +
              " is not an input device that takes tones (SND_TONE); the "
              "PC speaker is /dev/input/by-path/platform-pcspkr-event-spkr "
              "once the pcspkr driver is loaded (\"sudo modprobe pcspkr\")";
    return {};
  }
  const int fd = ReopenForWriting(held, path,
                                  O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = errno == EACCES || errno == EPERM
                  ? NoPermission(path)
                  : path + ": " + ErrnoText(errno);
    return {};
  }
  if (!TakesTones(fd)) {
    ::close(fd);
    *reason = path +
              " is not an input device that takes tones (SND_TONE); the "
              "PC speaker is /dev/input/by-path/platform-pcspkr-event-spkr "
              "once the pcspkr driver is loaded (\"sudo modprobe pcspkr\")";
    return {};
  }
  Opened opened = Straight(fd, false, path);
  if (!Lock(opened, reason)) {
    return {};
  }
  return opened;
}

Opened OpenFifo(const std::string& path, int held, std::string* reason) {
  const auto give_up = std::chrono::steady_clock::now() + kReaderWait;
  for (;;) {
    const int fd =
        ReopenForWriting(held, path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      Opened opened = Straight(fd, true, path);
      if (!Lock(opened, reason)) {
        return {};
      }
      return opened;
    }
    if (errno != ENXIO) {
      *reason = "cannot write " + path + " (" + ErrnoText(errno) +
                "): give yourself write access to it or name another FIFO";
      return {};
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      *reason = "no process has opened the FIFO " + path +
                " for reading in 3 s: start its reader first";
      return {};
    }
    std::this_thread::sleep_for(kReaderRetry);
  }
}

// What `path` is decides what is opened: it is looked at through a
// descriptor that can neither read nor write, and only a speaker device, a
// FIFO or a capture file is then opened for writing.
Opened OpenNamed(const std::string& path, std::string* reason) {
  const int held = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  struct stat status {};
  if (held < 0 || ::fstat(held, &status) != 0) {
    const int error = errno;
    if (held >= 0) {
      ::close(held);
    }
    if (error == ENOENT) {
      // A new file, or a link to one that is not there yet.
      struct stat link {};
      if (::lstat(path.c_str(), &link) != 0) {
        return OpenCapture(path, nullptr, reason);
      }
    }
    *reason = path + ": " + ErrnoText(error) + "; " + std::string(kNameTarget);
    return {};
  }
  Opened opened;
  if (S_ISDIR(status.st_mode)) {
    *reason = path + " is a directory; " + std::string(kNameTarget);
  } else if (S_ISCHR(status.st_mode)) {
    opened = OpenDevice(path, held, status, reason);
  } else if (S_ISFIFO(status.st_mode)) {
    opened = OpenFifo(path, held, reason);
  } else if (S_ISREG(status.st_mode)) {
    opened = OpenCapture(path, &status, reason);
  } else {
    *reason = path + " is neither a character device, a file nor a FIFO; " +
              std::string(kNameTarget);
  }
  ::close(held);
  return opened;
}

// The one speaker open for writing straight (a device or a FIFO), as the
// handler of a fatal signal finds it: that handler may only write, so the
// descriptor is kept where it can read it without a lock, with a count of
// the run's own writes under way, which the handler lets finish so that its
// silence is the last event.
struct FaultSilence {
  std::atomic<int> fd{-1};
  std::atomic<int> writing{0};
  std::atomic<bool> silenced{false};
};
FaultSilence g_fault_silence;
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The fatal signals: a fault of the program (or one sent as if it were), an
// abort, and the broken pipe where it ends the run. Each silences the
// speaker and then takes its own course, as if the handler were not there.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL,
                                 SIGTRAP, SIGSYS,  SIGFPE, SIGPIPE};
struct sigaction g_previous_actions[NSIG];

void OnFatalSignal(int signal_number) {
  const int saved_errno = errno;
  SilenceSpeakerForFault();
  // The action there was before, the default one (which dumps core where a
  // crash does) or the handler of whoever had the signal: the signal is
  // sent again to this thread and taken by it once this handler returns. A
  // fault that is the program's own comes back too when the faulting
  // instruction runs again.
  ::sigaction(signal_number, &g_previous_actions[signal_number], nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void InstallFatalSignalSilence() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : kFatalSignals) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0 ||
          current.sa_handler == SIG_IGN) {
        continue;  // an ignored signal ends nothing
      }
      g_previous_actions[signal_number] = current;
      struct sigaction silence {};
      silence.sa_handler = OnFatalSignal;
      sigfillset(&silence.sa_mask);
      ::sigaction(signal_number, &silence, nullptr);
    }
  });
}

class SpeakerBackend final : public SoundBackend, public SpeakerPort {
 public:
  explicit SpeakerBackend(Opened opened)
      : fd_(opened.fd),
        fifo_(opened.fifo),
        name_(std::move(opened.name)),
        file_(std::move(opened.file)) {
    if (file_ == nullptr) {
      g_fault_silence.silenced = false;
      g_fault_silence.fd = fd_;
      InstallFatalSignalSilence();
    }
    InterruptsDisabled interrupts_disabled(clock_->timer());
    // A run killed before it could silence the speaker may have left it
    // sounding.
    Write(0);
  }
  ~SpeakerBackend() override {
    if (file_ != nullptr) {
      // Finished without a word, as a render is.
      std::string ignored;
      Finish(&ignored);
    } else {
      InterruptsDisabled interrupts_disabled(clock_->timer());
      Silence();
    }
    // The clock's thread is gone before the speaker it writes to.
    clock_.reset();
    if (file_ != nullptr) {
      return;
    }
    int expected = fd_;
    // Taken by the handler of a fatal signal, it is left to the process's
    // end: the handler may be writing to it.
    if (g_fault_silence.fd.compare_exchange_strong(expected, -1)) {
      ::close(fd_);
    }
  }

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return clock_->timer(); }

  void SetGate(bool on) override {
    gate_ = on;
    // The tone generator opens the gate as it starts.
    started_ = started_ || on;
    Update();
  }
  void SetSquareWaveMode() override {
    // The wave stands still until the next count is written.
    loaded_ = false;
    Update();
  }
  void SetDivisor(uint16_t divisor) override {
    divisor_ = divisor;
    loaded_ = true;
    Update();
  }

  // The clock holds the tune's time still; the speaker is silent meanwhile
  // and sounds the current tone again on the continue.
  void Pause() override {
    clock_->Pause();
    InterruptsDisabled interrupts_disabled(clock_->timer());
    paused_ = true;
    Silence();
  }
  void Resume() override {
    {
      InterruptsDisabled interrupts_disabled(clock_->timer());
      paused_ = false;
      Update();
    }
    clock_->Resume();
  }
  // Nothing sounds after this, whatever the other threads still do; a
  // capture file is left as it was.
  void Abandon() override {
    {
      InterruptsDisabled interrupts_disabled(clock_->timer());
      abandoned_ = true;
      Silence();
    }
    if (file_ != nullptr) {
      ending_.Abandon(*file_);
    }
  }
  // Said by a write that failed; empty while all went well.
  std::string failure() {
    InterruptsDisabled interrupts_disabled(clock_->timer());
    return failure_;
  }
  bool Finish(std::string* failure) override {
    std::string write_failure;
    {
      InterruptsDisabled interrupts_disabled(clock_->timer());
      Silence();
      write_failure = failure_;
    }
    if (file_ != nullptr) {
      if (!started_) {
        // Nothing was played (a refused tune, an error before the first
        // note): the file is left as it was.
        ending_.Abandon(*file_);
        return true;
      }
      // Put in place as a render is, or left out with the old file kept.
      return ending_.Finish(
          [this, write_failure] { return file_->Complete(write_failure); },
          failure);
    }
    if (!write_failure.empty()) {
      *failure = write_failure + "; the tune went on without it";
      return false;
    }
    return true;
  }

 private:
  // With the interrupt lock held, as every port call is.
  void Update() {
    if (paused_ || abandoned_) {
      return;
    }
    const uint16_t hz = gate_ && loaded_ ? SpeakerToneHz(divisor_) : 0;
    if (hz != sounding_hz_) {
      Write(hz);
    }
  }
  void Silence() {
    if (sounding_hz_ != 0) {
      Write(0);
    }
  }
  void Write(uint16_t hz) {
    if (!failure_.empty()) {
      // A speaker that failed may have been left sounding the last tone it
      // took (a FIFO whose reader fell behind, a device that was busy): the
      // silence is written as soon as it takes an event again, and then
      // nothing more.
      if (silence_owed_ && Put(0) == PutResult::kWritten) {
        silence_owed_ = false;
        sounding_hz_ = 0;
      }
      return;
    }
    const PutResult result = Put(hz);
    if (result == PutResult::kWritten) {
      sounding_hz_ = hz;
      return;
    }
    silence_owed_ = sounding_hz_ != 0 && result != PutResult::kPart;
    switch (result) {
      case PutResult::kPart:
        failure_ = "the speaker " + name_ + " took part of an event";
        break;
      case PutResult::kFull:
        failure_ = "the reader of " + name_ + " stopped reading the speaker";
        break;
      default:
        failure_ = file_ != nullptr ? ErrnoText(put_error_)
                                    : "the speaker " + name_ + " failed (" +
                                          ErrnoText(put_error_) + ")";
    }
  }

  enum class PutResult { kWritten, kPart, kFull, kFailed };
  // One event written; the errno of a failure in put_error_.
  PutResult Put(uint16_t hz) {
    const input_event event = ToneEvent(hz);
    if (file_ != nullptr) {
      if (file_->Write(&event, sizeof event) == sizeof event) {
        return PutResult::kWritten;
      }
      put_error_ = file_->error();
      return PutResult::kFailed;
    }
    // A FIFO whose reader has gone raises SIGPIPE in the writing thread: it
    // is held back and taken, and the write's EPIPE tells the rest.
    sigset_t pipe_signal;
    sigset_t old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (fifo_) {
      pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    }
    ssize_t written = 0;
    // Counted before the look at `silenced`, as the handler of a fatal
    // signal sets it before it looks at the count: one of the two sees the
    // other.
    g_fault_silence.writing.fetch_add(1);
    if (g_fault_silence.silenced) {
      // The process is dying of a signal: its silence is the last event.
      written = sizeof event;
    } else {
      do {
        written = ::write(fd_, &event, sizeof event);
      } while (written < 0 && errno == EINTR);
    }
    const int error = errno;
    g_fault_silence.writing.fetch_sub(1);
    if (fifo_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
      }
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    if (written == static_cast<ssize_t>(sizeof event)) {
      return PutResult::kWritten;
    }
    if (written >= 0) {
      return PutResult::kPart;
    }
    put_error_ = error;
    return error == EAGAIN ? PutResult::kFull : PutResult::kFailed;
  }

  std::unique_ptr<SoundBackend> clock_ = OpenSilentBackend();
  int fd_;
  bool fifo_;
  std::string name_;
  // A capture file in place of a speaker, and its end.
  std::unique_ptr<RenderTarget> file_;
  RenderEnding ending_;
  // What the program has set (under the interrupt lock).
  bool gate_ = false;
  bool loaded_ = false;
  uint16_t divisor_ = 0;
  bool paused_ = false;
  bool abandoned_ = false;
  bool started_ = false;  // the generator has started: something played
  // The last value written: what the speaker sounds.
  uint16_t sounding_hz_ = 0;
  std::string failure_;
  // A write failed while the speaker sounded: silence is still to be
  // written.
  bool silence_owed_ = false;
  int put_error_ = 0;
};

}  // namespace

void SilenceSpeakerForFault() {
  const int fd = g_fault_silence.fd.exchange(-1);
  if (fd < 0) {
    return;
  }
  g_fault_silence.silenced = true;
  // A write of the run's under way ends first (a FIFO's or a device's write
  // takes microseconds); one in the thread of this handler never would, so
  // the wait has an end.
  for (int wait = 0; wait < 200 && g_fault_silence.writing.load() > 0; ++wait) {
    const timespec moment{0, 500'000};
    ::nanosleep(&moment, nullptr);
  }
  const input_event silence = ToneEvent(0);
  ssize_t written = 0;
  do {
    written = ::write(fd, &silence, sizeof silence);
  } while (written < 0 && errno == EINTR);
}

uint16_t SpeakerToneHz(uint16_t divisor) {
  if (divisor < kLowestAudibleDivisor) {
    return 0;
  }
  const uint32_t wanted = divisor;
  // The kernel divisor falls as the Hz rise: the highest Hz whose kernel
  // divisor is still at least `wanted` and the next one above it give the
  // nearest kernel divisors on either side.
  const uint32_t at_or_above_hz = std::clamp<uint32_t>(
      kKernelTimerClockHz / wanted, kLowestToneHz, kHighestToneHz);
  const uint32_t below_hz =
      std::min<uint32_t>(at_or_above_hz + 1, kHighestToneHz);
  auto distance = [wanted](uint32_t hz) {
    const uint32_t kernel = KernelDivisor(hz);
    return kernel > wanted ? kernel - wanted : wanted - kernel;
  };
  // A tie goes to the larger kernel divisor, the lower Hz: d + e is nearer
  // d in pitch than d - e.
  const uint32_t chosen =
      distance(below_hz) < distance(at_or_above_hz) ? below_hz : at_or_above_hz;
  const uint32_t kernel = KernelDivisor(chosen);
  // Every Hz from `lowest` to `highest` gives that kernel divisor; the one
  // nearest 1193180 / divisor is the rounded quotient, kept in the range.
  const uint32_t lowest =
      std::max<uint32_t>(kKernelTimerClockHz / (kernel + 1) + 1, kLowestToneHz);
  const uint32_t highest =
      std::min<uint32_t>(kKernelTimerClockHz / kernel, kHighestToneHz);
  // Rounded half down: of two equally near, the lower.
  const uint32_t nearest = (2 * kTimerClockHz + wanted - 1) / (2 * wanted);
  return static_cast<uint16_t>(std::clamp(nearest, lowest, highest));
}

std::unique_ptr<SoundBackend> OpenSpeakerBackend(const std::string& path,
                                                 std::string* reason) {
  Opened opened = path.empty() ? FindSpeaker(reason) : OpenNamed(path, reason);
  if (!opened.ok()) {
    return nullptr;
  }
  auto speaker = std::make_unique<SpeakerBackend>(std::move(opened));
  // The first write, the silence, shows whether the speaker takes events.
  if (std::string failure = speaker->failure(); !failure.empty()) {
    *reason = failure;
    return nullptr;
  }
  return speaker;
}

}  // namespace zorvelin
