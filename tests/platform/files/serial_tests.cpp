// Reading a song from COM1: with a pseudo-terminal pair standing in for the
// serial port: the test types on the master side what the port receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "files/file_table.h"
#include "platform/files/posix_file_system.h"
#include "song/rig.h"
#include "support/pty_pair.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

using testing::kNoError;
using testing::Pty;

PosixFileSystemOptions PortOn(const Pty& pty) {
  PosixFileSystemOptions options;
  options.serial_ports = {pty.slave_path(), "/nonexistent/ttyS1"};
  options.serial_timeout = std::chrono::milliseconds(2000);
  return options;
}

TEST(SerialSong, LinesArriveAndCtrlZEndsTheData) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  testing::ReaderRig<PosixFileSystem> rig(PortOn(pty));
  // The sender starts once the port is set up, as a modem line would carry
  // nothing a closed port could take.
  std::thread sender([&pty] {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pty.SlaveIsRaw() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pty.Write(
        "a\t60\rb\t62\r\x1A"
        "c\t64\r");
  });
  EXPECT_RAISES([&] { rig.Read("COM1:9600,N,8,1"); }, kNoError);
  sender.join();
  EXPECT_EQ(rig.List(), ",60,62,");
  EXPECT_EQ(rig.out.bytes, "parsing.");
  EXPECT_FALSE(rig.table.IsOpen(1));
}

TEST(SerialSong, HangUpEndsTheDataAndSilenceTimesOut) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PosixFileSystemOptions options = PortOn(pty);
  options.serial_timeout = std::chrono::milliseconds(100);
  testing::Rig<PosixFileSystem> rig(options);
  ASSERT_RAISES([&] { rig.Open("COM1:"); }, kNoError);
  EXPECT_EQ(rig.table.ControlBlock(1)->device_code, 0xFC);
  pty.Write("x\t1\ry\t2\r");
  Text line = rig.space.NewVariable();
  ASSERT_EQ(rig.table.AtEndOfFile(1), 0);
  rig.table.ReadLine(1, line);
  EXPECT_EQ(rig.space.ToString(line), "x\t1");
  rig.table.ReadLine(1, line);
  EXPECT_EQ(rig.space.ToString(line), "y\t2");
  // Nothing comes for longer than the port waits.
  EXPECT_RAISES([&] { rig.table.AtEndOfFile(1); }, error::kDeviceTimeout);
  rig.table.CloseFile({1});

  ASSERT_RAISES([&] { rig.Open("COM1:"); }, kNoError);
  pty.CloseMaster();
  EXPECT_EQ(rig.table.AtEndOfFile(1), -1);
}

TEST(SerialSong, OptionsThePortCannotTakeAreABadFileName) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct Case {
    std::string name;
    uint16_t error;
  };
  const Case cases[] = {
      {"COM1:9600,X", error::kBadFileName},
      {"COM1:FAST", error::kBadFileName},
      {"COM1:9600,N,8,1,RS", error::kBadFileName},
      {"COM1:9600,E,7",
       error::kBadFileName},  // a pseudo-terminal frames 8 bits, no parity
      {"COM2:", error::kDeviceUnavailable},  // nothing behind COM2:
      {"COM1:2400,N,8,2", kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Rig<PosixFileSystem> rig(PortOn(pty));
    EXPECT_RAISES([&] { rig.Open(c.name); }, c.error);
    EXPECT_EQ(rig.table.IsOpen(1), c.error == kNoError);
  }
}

}  // namespace
}  // namespace zorvelin
