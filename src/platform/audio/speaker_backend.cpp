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
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"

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

bool TakesTones(int fd) {
  unsigned long bits[1] = {};
  static_assert(SND_TONE < sizeof(unsigned long) * 8);
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) {
    return false;
  }
  return (bits[0] >> SND_TONE & 1) != 0;
}

// What sysfs says of the input device behind a node: whether its EV_SND
// bits hold SND_TONE; nothing when sysfs does not tell. Readable by
// everyone, so a speaker the user may not open is still known for what it
// is, and no other device need be opened to be asked.
std::optional<bool> SysfsTakesTones(const std::string& node) {
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
    return std::nullopt;
  }
  const std::string capabilities =
      "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
      std::to_string(minor(status.st_rdev)) + "/device/capabilities/snd";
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

struct Opened {
  int fd = -1;
  bool fifo = false;
  std::string name;  // the node found, or the path named
};

// The first input device that takes tones.
Opened FindSpeaker(std::string* reason) {
  std::string denied;
  for (const std::string& node : EventNodes()) {
    const std::optional<bool> known = SysfsTakesTones(node);
    if (known == false) {
      continue;
    }
    const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if ((errno == EACCES || errno == EPERM) && denied.empty() &&
          known == true) {
        denied = node;
      }
      continue;
    }
    if (TakesTones(fd)) {
      return {fd, false, node};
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

Opened OpenNamed(const std::string& path, std::string* reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    *reason = path + ": " + ErrnoText(errno) + "; " + std::string(kNameTarget);
    return {};
  }
  if (S_ISDIR(status.st_mode)) {
    *reason = path + " is a directory; " + std::string(kNameTarget);
    return {};
  }
  if (S_ISCHR(status.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
    return {fd, false, path};
  }
  if (S_ISREG(status.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      *reason = "cannot write " + path + " (" + ErrnoText(errno) +
                "): give yourself write access to it or name another file";
      return {};
    }
    return {fd, false, path};
  }
  if (S_ISFIFO(status.st_mode)) {
    const auto give_up = std::chrono::steady_clock::now() + kReaderWait;
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        return {fd, true, path};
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
  *reason = path + " is neither a character device, a file nor a FIFO; " +
            std::string(kNameTarget);
  return {};
}

class SpeakerBackend final : public SoundBackend, public SpeakerPort {
 public:
  explicit SpeakerBackend(Opened opened)
      : fd_(opened.fd), fifo_(opened.fifo), name_(std::move(opened.name)) {
    InterruptsDisabled interrupts_disabled(clock_->timer());
    // A run killed before it could silence the speaker may have left it
    // sounding.
    Write(0);
  }
  ~SpeakerBackend() override {
    {
      InterruptsDisabled interrupts_disabled(clock_->timer());
      Silence();
    }
    // The clock's thread is gone before the speaker it writes to.
    clock_.reset();
    ::close(fd_);
  }

  SpeakerPort& speaker() override { return *this; }
  TimerPort& timer() override { return clock_->timer(); }

  void SetGate(bool on) override {
    gate_ = on;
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
  // Nothing sounds after this, whatever the other threads still do.
  void Abandon() override {
    InterruptsDisabled interrupts_disabled(clock_->timer());
    abandoned_ = true;
    Silence();
  }
  // Said by a write that failed; empty while all went well.
  std::string failure() {
    InterruptsDisabled interrupts_disabled(clock_->timer());
    return failure_;
  }
  bool Finish(std::string* failure) override {
    InterruptsDisabled interrupts_disabled(clock_->timer());
    Silence();
    if (!failure_.empty()) {
      *failure = failure_ + "; the tune went on without it";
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
      return;
    }
    input_event event{};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    event.time.tv_sec = now.tv_sec;
    event.time.tv_usec = now.tv_nsec / 1000;
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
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
    do {
      written = ::write(fd_, &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    if (fifo_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
      }
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    if (written == static_cast<ssize_t>(sizeof event)) {
      sounding_hz_ = hz;
      return;
    }
    if (written >= 0) {
      failure_ = "the speaker " + name_ + " took part of an event";
    } else if (error == EAGAIN) {
      failure_ = "the reader of " + name_ + " stopped reading the speaker";
    } else {
      failure_ = "the speaker " + name_ + " failed (" + ErrnoText(error) + ")";
    }
  }

  std::unique_ptr<SoundBackend> clock_ = OpenSilentBackend();
  int fd_;
  bool fifo_;
  std::string name_;
  // What the program has set (under the interrupt lock).
  bool gate_ = false;
  bool loaded_ = false;
  uint16_t divisor_ = 0;
  bool paused_ = false;
  bool abandoned_ = false;
  // The last value written: what the speaker sounds.
  uint16_t sounding_hz_ = 0;
  std::string failure_;
};

}  // namespace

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
  if (opened.fd < 0) {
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
