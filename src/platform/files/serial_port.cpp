// The serial ports of the host file layer: the option text, opening a port
// with its line settings checked, and reading it until hang-up or time-out.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/posix_file_system.h"
#include "runtime/ascii.h"

namespace zorvelin {

namespace {

struct Speed {
  int baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},     {134, B134},
    {150, B150},       {200, B200},       {300, B300},     {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600},
    {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> SpeedCode(int baud) {
  for (const Speed& speed : kSpeeds) {
    if (speed.baud == baud) {
      return speed.code;
    }
  }
  return std::nullopt;
}

// The bits that hold data bits, parity and stop bits: OpenSerialPort clears them together, and
// later compares them with what the driver reports back.
constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

}  // namespace

// Splits at the commas first, then checks the fields in order; one bad field refuses the whole
// text. "300,e,,2" gives 300, E, 8, 2, as the empty third field keeps its default. An empty text
// still yields one empty field, so fields[0] can be read without a check.
std::optional<SerialSettings> ParseSerialOptions(std::string_view options) {
  SerialSettings settings;
  std::vector<std::string_view> fields;
  while (true) {
    std::size_t comma = options.find(',');
    fields.push_back(options.substr(0, comma));
    if (comma == std::string_view::npos) {
      break;
    }
    options.remove_prefix(comma + 1);
  }
  // A trailing comma counts: "9600,N,8,1," has a fifth, empty field and is refused.
  if (fields.size() > 4) {
    return std::nullopt;
  }
  if (!fields[0].empty()) {
    if (fields[0].size() > 6 ||
        fields[0].find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    // At most six digits, nothing else: the value always fits.
    int baud = 0;
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(),
                    baud);
    if (!SpeedCode(baud)) {
      return std::nullopt;
    }
    settings.speed_baud = baud;
  }
  if (fields.size() > 1 && !fields[1].empty()) {
    if (fields[1].size() != 1 || std::string_view("NEOSM").find(UpperAscii(
                                     fields[1][0])) == std::string_view::npos) {
      return std::nullopt;
    }
    settings.parity = UpperAscii(fields[1][0]);
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') {
      return std::nullopt;
    }
    settings.data_bits = fields[2][0] - '0';
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    if (fields[3] != "1" && fields[3] != "2") {
      return std::nullopt;
    }
    settings.stop_bits = fields[3][0] - '0';
  }
  return settings;
}

// Waits with poll, then takes what a single read gives, which may be less than `into` holds.
// `count` is written only when bytes arrive: a hang-up returns success and leaves it as the caller
// set it.
HostStatus PosixFileSystem::ReadSerial(const OpenFile& file,
                                       std::span<uint8_t> into,
                                       uint16_t& count) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that interrupted waits and wake-ups without data share one time-out instead of
  // restarting it.
  const Clock::time_point deadline = Clock::now() + options_.serial_timeout;
  // `count` has 16 bits: a read of 65536 bytes would be reported as 0.
  std::size_t wanted = std::min<std::size_t>(into.size(), 0xFFFF);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    // A negative time-out would make poll wait without limit.
    if (left.count() < 0) {
      left = std::chrono::milliseconds(0);
    }
    pollfd waiting{file.fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(ReadRefusalFor(errno));
    }
    if (ready == 0) {
      // The port stayed silent too long: the device is not ready.
      return Fail(HostStatus::Critical(HostFault::kNotReady));
    }
    if (waiting.revents & POLLNVAL) {
      return Fail(HostStatus::Refused(HostError::kInvalidHandle));
    }
    ssize_t got = ::read(file.fd, into.data(), wanted);
    if (got > 0) {
      count = static_cast<uint16_t>(got);
      return {};
    }
    // A read of nothing, or EIO once the other end has gone, is the hang-up
    // that ends the data.
    if (got == 0 || errno == EIO) {
      return {};
    }
    // The descriptor is non-blocking, so a wake-up without data ends here. After a hang-up or line
    // error poll keeps returning at once, and going round again would spin past the deadline,
    // which is noticed only when poll reports nothing.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (waiting.revents & (POLLHUP | POLLERR)) {
        return {};
      }
      continue;
    }
    return Fail(ReadRefusalFor(errno));
  }
}

PortOpen PosixFileSystem::OpenSerialPort(int port, std::string_view options,
                                         FileHandle& handle) {
  std::optional<SerialSettings> settings = ParseSerialOptions(options);
  if (!settings) {
    return PortOpen::kBadOptions;
  }
  if (port < 1 || port > 2) {
    return PortOpen::kUnavailable;
  }
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  int fd = ::open(options_.serial_ports[port - 1].c_str(),
                  O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return PortOpen::kUnavailable;
  }
  termios old_mode{};
  if (!::isatty(fd) || ::tcgetattr(fd, &old_mode) != 0) {
    ::close(fd);
    return PortOpen::kUnavailable;
  }
  termios mode = old_mode;
  ::cfmakeraw(&mode);
  // CS5 to CS8 are values of one field, not separate flags: cfmakeraw has set CS8, and CS7 added
  // to that would still read as CS8.
  mode.c_cflag &= ~(kFrameBits | CRTSCTS);
  // The modem lines are not watched, so a port works without carrier.
  mode.c_cflag |= CLOCAL | CREAD;
  switch (settings->data_bits) {
    case 5:
      mode.c_cflag |= CS5;
      break;
    case 6:
      mode.c_cflag |= CS6;
      break;
    case 7:
      mode.c_cflag |= CS7;
      break;
    default:
      mode.c_cflag |= CS8;
      break;
  }
  switch (settings->parity) {
    case 'E':
      mode.c_cflag |= PARENB;
      break;
    case 'O':
      mode.c_cflag |= PARENB | PARODD;
      break;
    // CMSPAR makes the parity bit constant: 0 without PARODD (space), 1 with it (mark).
    case 'S':
      mode.c_cflag |= PARENB | CMSPAR;
      break;
    case 'M':
      mode.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    default:
      break;
  }
  if (settings->stop_bits == 2) {
    mode.c_cflag |= CSTOPB;
  }
  if (settings->parity != 'N') {
    mode.c_iflag |= INPCK;
  }
  // With VMIN at 0 an idle non-blocking read may return 0, which ReadSerial takes for a hang-up;
  // at 1 it fails with EAGAIN and the wait goes on.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // Has a value here: ParseSerialOptions accepts only speeds that SpeedCode finds.
  const speed_t speed = *SpeedCode(settings->speed_baud);
  ::cfsetispeed(&mode, speed);
  ::cfsetospeed(&mode, speed);
  termios taken{};
  // tcsetattr reports success even if it could make only some of the changes, so the mode is read
  // back. A driver that drops CMSPAR, for example, shows up as a difference in the frame bits and
  // the open is refused.
  const bool set =
      ::tcsetattr(fd, TCSANOW, &mode) == 0 && ::tcgetattr(fd, &taken) == 0 &&
      (taken.c_cflag & kFrameBits) == (mode.c_cflag & kFrameBits) &&
      ::cfgetispeed(&taken) == speed;
  if (!set) {
    ::tcsetattr(fd, TCSANOW, &old_mode);
    ::close(fd);
    return PortOpen::kBadOptions;
  }
  OpenFile file;
  file.fd = fd;
  file.serial = true;
  file.saved_mode = old_mode;
  if (!AddHandle(std::move(file), handle).ok()) {
    return PortOpen::kUnavailable;
  }
  return PortOpen::kOpened;
}

}  // namespace zorvelin
