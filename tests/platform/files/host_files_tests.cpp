// The host file layer on real directories: drive C: and its current
// directory, resolving DOS names against host names, the devices NUL and CON,
// character devices and FIFOs, the error mapping, and the serial ports on a
// pseudo-terminal pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/posix_file_system.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace zorvelin {
namespace {

namespace fs = std::filesystem;

using testing::DosPath;

// Drives a PosixFileSystem against a temporary directory tree, a FIFO and pseudo-terminals, and
// checks the handles, host paths, errors and terminal modes it gives back. Directory tests build
// host files, turn the tree's root into DOS form with DosPath and append a DOS tail, so the
// expected host path is the same root plus a host tail. Handle tests open first, then look at the
// device bits, read, and close; those on a terminal also compare its mode before and after the
// close. The short name, error mapping and serial option rules are called directly as tables of
// input and expected result.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class TempTree : public ::testing::Test {
 protected:
  // Both tails start with a separator, because they are appended to the root as they stand.
  struct Resolved {
    std::string path;  // after the root, DOS form
    std::string host;  // after the root
  };

  // Each DOS path resolves, to its host path.
  void ExpectResolves(PosixFileSystem& files,
                      std::span<const Resolved> cases) const {
    for (const Resolved& c : cases) {
      SCOPED_TRACE(c.path);
      // The root goes through resolution along with the tail, so its own directories must come
      // back in their host spelling too.
      PosixFileSystem::Resolution resolution =
          files.Resolve(DosPath(root_) + c.path);
      EXPECT_TRUE(resolution.status.ok());
      EXPECT_EQ(resolution.host_path, root_.string() + c.host);
    }
  }

  // Must stay declared before root_: members are initialised in declaration order, and root_ is
  // taken from dir_.path().
  testing::TempDir dir_;
  const fs::path root_ = dir_.path();
};

// --- Drive and directory -----------------------------------------------------

TEST_F(TempTree, DriveCIsTheHostRootWithTheWorkingDirectory) {
  PosixFileSystem files({.working_directory = root_.string()});
  EXPECT_EQ(files.CurrentDrive(), 'C');
  // CurrentDirectory gives the path without drive and leading backslash, so "C:\" is put in front
  // before comparing.
  EXPECT_EQ("C:\\" + *files.CurrentDirectory('C'), DosPath(root_));
  EXPECT_EQ(files.CurrentDirectory('D'), std::nullopt);
  EXPECT_EQ(files.CurrentDirectory('A'), std::nullopt);

  // At the host root nothing follows "C:\", so the result is an empty string, which is distinct
  // from the nullopt of a drive that does not exist.
  PosixFileSystem at_root({.working_directory = "/"});
  EXPECT_EQ(at_root.CurrentDirectory('C'), "");

  // Without a directory of its own it follows the process.
  PosixFileSystem process;
  EXPECT_EQ("C:\\" + *process.CurrentDirectory('C'),
            DosPath(fs::current_path()));
}

// --- Resolution --------------------------------------------------------------

TEST(ShortNames, HostNamesPutThroughThe83Rules) {
  struct Case {
    std::string host;
    // nullopt means that the host name has no 8.3 form at all.
    std::optional<std::string> short_name;
  };
  // Without a dot, the first eight characters become the base and the next three the extension:
  // "LongFolderName" gives LONGFOLD and ERN, and the rest is dropped. With a dot, "archive.tar.gz"
  // has the base "archive.tar", which loses its dot and is cut to ARCHIVET, then takes GZ. A name
  // whose base is empty once its dots are gone, such as ".hidden" or "..a", has no form.
  // Upper-casing leaves the byte E9 unchanged.
  const Case cases[] = {
      {"song.txt", "SONG.TXT"},
      {"verylongname", "VERYLONG.NAM"},
      {"verylongnamexyz", "VERYLONG.NAM"},
      {"LongFolderName", "LONGFOLD.ERN"},
      {"Song.Text", "SONG.TEX"},
      {"eightchr", "EIGHTCHR"},
      {"name.", "NAME."},
      // In a name with a dot the base is cut before the last dot, its other
      // dots left out.
      {"VeryLongName.txt", "VERYLONG.TXT"},
      {"mysongfile.txt", "MYSONGFI.TXT"},
      {"odetojoy2.txt", "ODETOJOY.TXT"},
      {"my.song.text", "MYSONG.TEX"},
      {"a.b.c", "AB.C"},
      {"archive.tar.gz", "ARCHIVET.GZ"},
      {".song.txt", "SONG.TXT"},
      {"..a", std::nullopt},
      {".hidden", std::nullopt},
      {"...txt", std::nullopt},
      {"", std::nullopt},
      {"\xE9t\xE9", "\xE9T\xE9"},
      {"\xE9t\xE9.long", "\xE9T\xE9.LON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ShortNameOf(c.host), c.short_name);
  }
}

TEST_F(TempTree, NamesResolveExactlyThenIgnoringCaseThenBy83Form) {
  // Three names that differ only in case can live side by side only on a case-sensitive host file
  // system, which this test therefore needs.
  fs::create_directories(root_ / "exact");
  WriteFile(root_ / "exact" / "SONG.TXT", "");
  WriteFile(root_ / "exact" / "Song.Txt", "");
  WriteFile(root_ / "exact" / "song.txt", "");
  // No SONG.TXT exists here, so the upper-case request has to fall back to ignoring case. Song.Txt
  // wins although it is created last, since 'S' sorts before 's'.
  fs::create_directories(root_ / "cases");
  WriteFile(root_ / "cases" / "song.txt", "");
  WriteFile(root_ / "cases" / "Song.Txt", "");
  // Three of these names shorten to VERYLONG.NAM, while verylong.nam matches that request by case
  // alone.
  fs::create_directories(root_ / "short");
  WriteFile(root_ / "short" / "verylongnamex", "");
  WriteFile(root_ / "short" / "verylongname", "");
  WriteFile(root_ / "short" / "Song.Text", "");
  WriteFile(root_ / "short" / "verylong.nam", "");
  WriteFile(root_ / "short" / "Verylongname", "");
  // Directories in the middle of a path follow the same rules, and spaces count as characters:
  // "Long Dir" fills the base and "ect" the extension, giving LONG DIR.ECT.
  fs::create_directories(root_ / "Long Directory Name");
  WriteFile(root_ / "Long Directory Name" / "inner", "");

  // The rows also cover separators: a forward slash works like a backslash, and doubled
  // backslashes count as one.
  const Resolved cases[] = {
      {"\\EXACT\\SONG.TXT", "/exact/SONG.TXT"},
      {"\\exact\\Song.Txt", "/exact/Song.Txt"},
      // Among several candidates the first in byte order.
      {"\\CASES\\SONG.TXT", "/cases/Song.Txt"},
      {"/cases/song.txt", "/cases/song.txt"},
      {"\\SHORT\\SONG.TEX", "/short/Song.Text"},
      // A name that matches ignoring case wins over an 8.3 form.
      {"\\SHORT\\VERYLONG.NAM", "/short/verylong.nam"},
      {"\\LONG DIR.ECT\\INNER", "/Long Directory Name/inner"},
      {"\\\\EXACT\\\\SONG.TXT", "/exact/SONG.TXT"},
  };
  PosixFileSystem files;
  ExpectResolves(files, cases);
  // With no exact name the 8.3 candidates are taken in byte order too.
  fs::remove(root_ / "short" / "verylong.nam");
  // The three remaining candidates share one form; Verylongname comes first because 'V' sorts
  // before 'v'.
  EXPECT_EQ(files.Resolve(DosPath(root_) + "\\SHORT\\VERYLONG.NAM").host_path,
            root_.string() + "/short/Verylongname");
}

TEST_F(TempTree, LongHostNamesWithDotsResolveByTheir83Form) {
  fs::create_directories(root_ / "LongFolderName");
  WriteFile(root_ / "LongFolderName" / "odetojoy2.txt", "");
  fs::create_directories(root_ / "my.song.folder");
  WriteFile(root_ / "my.song.folder" / "my.song.text", "");
  // Both have the form MYSONGFI.TXT; "mysongfile.txt" is first in byte
  // order ('l' before 'n'), whichever the directory lists first.
  WriteFile(root_ / "mysongfinal.txt", "");
  WriteFile(root_ / "mysongfile.txt", "");
  // Cutting at the last dot gives this name the form MYSONGFI.BAK. It must not answer to
  // MYSONGFI.TXT, where its capital 'M' would otherwise put it first in byte order.
  WriteFile(root_ / "MYSONGFINAL.TXT.bak", "");

  // Dotted directory names shorten like files: "my.song.folder" loses the inner dot of its base
  // and becomes MYSONG.FOL.
  const Resolved cases[] = {
      {"\\MYSONGFI.TXT", "/mysongfile.txt"},
      {"\\LONGFOLD.ERN\\ODETOJOY.TXT", "/LongFolderName/odetojoy2.txt"},
      {"\\MYSONG.FOL\\MYSONG.TEX", "/my.song.folder/my.song.text"},
      {"\\MYSONGFI.BAK", "/MYSONGFINAL.TXT.bak"},
  };
  PosixFileSystem files;
  ExpectResolves(files, cases);
  fs::remove(root_ / "mysongfile.txt");
  EXPECT_EQ(files.Resolve(DosPath(root_) + "\\MYSONGFI.TXT").host_path,
            root_.string() + "/mysongfinal.txt");
}

TEST_F(TempTree, RefusalsOfOpening) {
  fs::create_directories(root_ / "dir" / "sub");
  WriteFile(root_ / "file", "x");
  struct Case {
    std::string path;
    HostError error;
  };
  const std::string r = DosPath(root_);
  // The error depends on where the path fails. A missing last name is file not found; a directory
  // part that is missing, is a plain file or holds a wildcard is path not found, even though DI*
  // could match DIR. Opening a directory itself is access denied, with or without a trailing
  // backslash.
  const Case cases[] = {
      {r + "\\MISSING.TXT", HostError::kFileNotFound},
      {r + "\\NODIR\\SONG.TXT", HostError::kPathNotFound},
      {r + "\\NODIR\\DEEPER\\SONG.TXT", HostError::kPathNotFound},
      {r + "\\FILE\\SONG.TXT", HostError::kPathNotFound},
      {r + "\\DI*\\SUB", HostError::kPathNotFound},
      {r + "\\DI?\\SUB", HostError::kPathNotFound},
      {r + "\\DIR", HostError::kAccessDenied},
      {r + "\\DIR\\SUB\\", HostError::kAccessDenied},
      {"C:\\", HostError::kAccessDenied},
      {"D:\\SONG.TXT", HostError::kPathNotFound},
      {"D:" + r.substr(2) + "\\FILE", HostError::kPathNotFound},
  };
  PosixFileSystem files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileHandle handle = 0;
    HostStatus status = files.Open(c.path, handle);
    EXPECT_EQ(status.error, c.error);
    EXPECT_FALSE(status.fault);
    // The refusal must also be kept as the extended error, which callers can ask for after the
    // failed call.
    EXPECT_EQ(files.ExtendedError(), c.error);
  }
}

TEST_F(TempTree, UnreadableFileIsAccessDenied) {
  WriteFile(root_ / "locked", "x");
  fs::permissions(root_ / "locked", fs::perms::none);
  // Other users need to list and enter the root; otherwise LOCKED could not be matched to
  // "locked", and the refusal would come from the directory instead of the file.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  // Root reads a file whatever its mode, so the open is made in a child
  // process that has become the unprivileged user "nobody".
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Exit code 2 keeps a failed switch apart from a wrong error, which exits with 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(2);
    }
    PosixFileSystem files;
    FileHandle handle = 0;
    HostError error = files.Open(DosPath(root_) + "\\LOCKED", handle).error;
    // _exit ends the child on the spot, so it neither runs the destructors of its copy of the
    // fixture nor goes on with the remaining tests.
    _exit(error == HostError::kAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the open was not refused as access denied";
}

TEST(HostErrors, MapOntoDosRefusalsAndFaults) {
  struct Case {
    const char* label;
    int err;
    // Selects ReadRefusalFor over OpenRefusalFor.
    bool read;
    HostError error;
    std::optional<HostFault> fault;
  };
  // In this table a fault comes with kGeneralFailure and with no other error. The remaining rows
  // are plain DOS errors, for which the fault must stay empty.
  const Case cases[] = {
      {"ENOENT", ENOENT, false, HostError::kFileNotFound, {}},
      {"EMFILE", EMFILE, false, HostError::kTooManyOpenFiles, {}},
      {"ENFILE", ENFILE, false, HostError::kTooManyOpenFiles, {}},
      {"ENOTDIR", ENOTDIR, false, HostError::kPathNotFound, {}},
      {"ELOOP", ELOOP, false, HostError::kPathNotFound, {}},
      {"ENAMETOOLONG", ENAMETOOLONG, false, HostError::kPathNotFound, {}},
      {"EACCES", EACCES, false, HostError::kAccessDenied, {}},
      {"EPERM", EPERM, false, HostError::kAccessDenied, {}},
      {"ENOMEDIUM", ENOMEDIUM, false, HostError::kGeneralFailure,
       HostFault::kNotReady},
      {"ENXIO", ENXIO, false, HostError::kGeneralFailure,
       HostFault::kUnknownUnit},
      {"ENODEV", ENODEV, false, HostError::kGeneralFailure,
       HostFault::kUnknownUnit},
      {"read EAGAIN", EAGAIN, true, HostError::kLockViolation, {}},
      {"read EWOULDBLOCK", EWOULDBLOCK, true, HostError::kLockViolation, {}},
      {"read ENOMEDIUM", ENOMEDIUM, true, HostError::kGeneralFailure,
       HostFault::kNotReady},
      {"read ENXIO", ENXIO, true, HostError::kGeneralFailure,
       HostFault::kUnknownUnit},
      {"read EIO", EIO, true, HostError::kReadFault, {}},
      {"read EISDIR", EISDIR, true, HostError::kReadFault, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostStatus status = c.read ? ReadRefusalFor(c.err) : OpenRefusalFor(c.err);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.fault, c.fault);
  }
}

TEST_F(TempTree, FileReadsInLoadsUntilNothingComes) {
  // With a 512-byte buffer, 700 bytes arrive as 512, then 188, then 0.
  WriteFile(root_ / "song.txt", std::string(700, 'a'));
  PosixFileSystem files;
  FileHandle handle = 0;
  ASSERT_TRUE(files.Open(DosPath(root_) + "\\SONG.TXT", handle).ok());
  EXPECT_EQ(files.DeviceInformation(handle) & device_info::kCharacterDevice, 0);
  std::vector<uint8_t> buffer(512);
  std::vector<uint16_t> counts;
  uint16_t count = 0;
  do {
    // ASSERT leaves the test on a failed read, so the loop cannot go on waiting for a zero count
    // that does not come.
    ASSERT_TRUE(files.Read(handle, buffer, count).ok());
    counts.push_back(count);
  } while (count != 0);
  EXPECT_EQ(counts, (std::vector<uint16_t>{512, 188, 0}));
  EXPECT_TRUE(files.Close(handle).ok());
  // The first close gave the handle up, so the second must be refused.
  EXPECT_EQ(files.Close(handle).error, HostError::kInvalidHandle);
}

// --- Devices -----------------------------------------------------------------

TEST_F(TempTree, NulIsADeviceInEveryExistingDirectory) {
  fs::create_directories(root_ / "dir");
  PosixFileSystem files;
  // No file called nul is created: the name alone selects the device, in either case, and an
  // extension such as .TXT does not matter.
  for (const std::string& path :
       {DosPath(root_) + "\\NUL", DosPath(root_) + "\\DIR\\NUL.TXT",
        std::string("C:\\NUL"), DosPath(root_) + "\\dir\\nul"}) {
    SCOPED_TRACE(path);
    FileHandle handle = 0;
    ASSERT_TRUE(files.Open(path, handle).ok());
    EXPECT_EQ(files.DeviceInformation(handle),
              device_info::kCharacterDevice | device_info::kNullDevice);
    // Raw mode is accepted on NUL although there is no terminal mode to change.
    EXPECT_TRUE(files.SetRawMode(handle).ok());
    std::vector<uint8_t> buffer(1);
    // Starts at 5 so that the zero checked below must have been written by Read.
    uint16_t count = 5;
    EXPECT_TRUE(files.Read(handle, buffer, count).ok());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(files.Close(handle).ok());
  }
  FileHandle handle = 0;
  // The directory is still checked before the device name counts.
  EXPECT_EQ(files.Open(DosPath(root_) + "\\MISSING\\NUL", handle).error,
            HostError::kPathNotFound);
}

using ::zorvelin::testing::Pty;

TEST_F(TempTree, ConIsTheTerminalAndRawModeIsUndoneOnClose) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Naming the slave as the console keeps the test away from the terminal it is run from.
  PosixFileSystem files({.console = pty.slave_path()});
  FileHandle handle = 0;
  ASSERT_TRUE(files.Open(DosPath(root_) + "\\CON", handle).ok());
  EXPECT_EQ(files.DeviceInformation(handle), device_info::kCharacterDevice |
                                                 device_info::kConsoleInput |
                                                 device_info::kConsoleOutput);
  const termios before = pty.SlaveMode();
  // The slave has to start in line mode, or the checks after SetRawMode and Close would show
  // nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(files.SetRawMode(handle).ok());
  const termios raw = pty.SlaveMode();
  // With ICANON set, a read would wait for a whole line; with ICRNL set, the CR typed below would
  // arrive as LF.
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  EXPECT_FALSE(raw.c_iflag & ICRNL);
  // Bytes come as they are typed, a CR untranslated.
  pty.Write("a\r");
  // A one-byte buffer takes the two typed bytes in two reads, so the CR must stay queued after the
  // first.
  std::vector<uint8_t> buffer(1);
  uint16_t count = 0;
  ASSERT_TRUE(files.Read(handle, buffer, count).ok());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buffer[0], 'a');
  ASSERT_TRUE(files.Read(handle, buffer, count).ok());
  EXPECT_EQ(buffer[0], '\r');
  EXPECT_TRUE(files.Close(handle).ok());
  EXPECT_TRUE(pty.SlaveMode().c_lflag & ICANON);
  EXPECT_TRUE(pty.SlaveMode().c_iflag & ICRNL);
}

TEST_F(TempTree, FifoIsACharacterDevice) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const std::string host = (root_ / "pipe").string();
  // Opening a FIFO for writing blocks until a reader opens it, and the reader waits likewise, so
  // the two ends need separate threads.
  std::thread writer([host] {
    int fd = ::open(host.c_str(), O_WRONLY);
    if (fd >= 0) {
      // The 0x1A in the middle must come through as plain data: at this level it does not end the
      // read.
      ssize_t written = ::write(fd, "x\x1Ay", 3);
      (void)written;
      ::close(fd);
    }
  });
  PosixFileSystem files;
  FileHandle handle = 0;
  ASSERT_TRUE(files.Open(DosPath(root_) + "\\PIPE", handle).ok());
  // Joined after Open, which lets the writer proceed, and before Read, so that the three bytes are
  // already in the pipe and one read gets them together.
  writer.join();
  EXPECT_EQ(files.DeviceInformation(handle), device_info::kCharacterDevice);
  EXPECT_TRUE(files.SetRawMode(handle).ok());
  std::vector<uint8_t> buffer(8);
  uint16_t count = 0;
  ASSERT_TRUE(files.Read(handle, buffer, count).ok());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), "x\x1Ay");
  EXPECT_TRUE(files.Close(handle).ok());
}

// --- Serial ports ------------------------------------------------------------

TEST(SerialOptions, TextGivesTheSettingsOrNothing) {
  struct Case {
    std::string text;
    std::optional<SerialSettings> settings;
  };
  // The fields are rate, parity, data bits and stop bits; one left out keeps its default from
  // 9600,N,8,1, so ",E,7" gives 9600,E,7,1. A parity letter may be lower case. An unlisted rate, a
  // sign or leading space, a second parity letter, data bits of 4 or 9, three stop bits or a fifth
  // field refuse the whole text.
  const Case cases[] = {
      {"", SerialSettings{9600, 'N', 8, 1}},
      {"1200", SerialSettings{1200, 'N', 8, 1}},
      {"300,E", SerialSettings{300, 'E', 8, 1}},
      {"2400,o,7", SerialSettings{2400, 'O', 7, 1}},
      {"110,S,5,2", SerialSettings{110, 'S', 5, 2}},
      {"19200,M,6,1", SerialSettings{19200, 'M', 6, 1}},
      {",E,7", SerialSettings{9600, 'E', 7, 1}},
      {"9600,,,2", SerialSettings{9600, 'N', 8, 2}},
      {"115200", SerialSettings{115200, 'N', 8, 1}},
      {"9601", std::nullopt},
      {"FAST", std::nullopt},
      {"-9600", std::nullopt},
      {" 9600", std::nullopt},
      {"9600,X", std::nullopt},
      {"9600,NE", std::nullopt},
      {"9600,N,9", std::nullopt},
      {"9600,N,4", std::nullopt},
      {"9600,N,8,3", std::nullopt},
      {"9600,N,8,1,RS", std::nullopt},
      {"96000000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSerialOptions(c.text), c.settings);
  }
}

TEST(SerialPorts, PortTakesItsSettingsAndGivesThemBackOnClose) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Port numbers count from 1 in this list: port 1 is the pseudo-terminal, port 2 a path that does
  // not exist, and port 3 has no entry.
  PosixFileSystem files(
      {.serial_ports = {pty.slave_path(), "/nonexistent/port"}});
  FileHandle handle = 0;
  ASSERT_EQ(files.OpenSerialPort(1, "1200,N,8,2", handle), PortOpen::kOpened);
  termios mode = pty.SlaveMode();
  // The data bits are a field of several bits, so it is masked with CSIZE and compared as a whole.
  EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(mode.c_cflag & PARENB);
  EXPECT_TRUE(mode.c_cflag & CSTOPB);
  EXPECT_TRUE(mode.c_cflag & CLOCAL);
  EXPECT_EQ(::cfgetispeed(&mode), static_cast<speed_t>(B1200));
  EXPECT_FALSE(mode.c_lflag & ICANON);
  EXPECT_FALSE(mode.c_iflag & ICRNL);
  EXPECT_EQ(files.DeviceInformation(handle), device_info::kCharacterDevice);
  ASSERT_TRUE(files.Close(handle).ok());
  // Closing must bring back line mode, one stop bit and a rate other than 1200, undoing what the
  // open had set.
  mode = pty.SlaveMode();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_FALSE(mode.c_cflag & CSTOPB);
  EXPECT_NE(::cfgetispeed(&mode), static_cast<speed_t>(B1200));

  // A pseudo-terminal always frames 8 bits without parity: settings that it
  // cannot take are refused, and its mode is left as it was.
  EXPECT_EQ(files.OpenSerialPort(1, "1200,E,7,2", handle),
            PortOpen::kBadOptions);
  // Seven data bits are enough for a refusal, even without parity.
  EXPECT_EQ(files.OpenSerialPort(1, "9600,N,7", handle), PortOpen::kBadOptions);
  EXPECT_TRUE(pty.SlaveMode().c_lflag & ICANON);
  // Here the text itself is at fault: ParseSerialOptions does not accept the rate 9601, whatever
  // the port could do.
  EXPECT_EQ(files.OpenSerialPort(1, "9601", handle), PortOpen::kBadOptions);
  EXPECT_EQ(files.OpenSerialPort(2, "", handle), PortOpen::kUnavailable);
  EXPECT_EQ(files.OpenSerialPort(3, "", handle), PortOpen::kUnavailable);
}

TEST_F(TempTree, PortThatIsNoTerminalIsUnavailable) {
  // A plain file exists and can be read, but has no terminal settings to apply, so it cannot serve
  // as a port.
  WriteFile(root_ / "plain", "data");
  PosixFileSystem files({.serial_ports = {(root_ / "plain").string(), ""}});
  FileHandle handle = 0;
  EXPECT_EQ(files.OpenSerialPort(1, "", handle), PortOpen::kUnavailable);
  EXPECT_EQ(files.OpenSerialPort(2, "", handle), PortOpen::kUnavailable);
}

TEST(SerialPorts, SilenceTimesOutAndHangUpEndsTheData) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // A short timeout, since the first read below has to wait it out in full.
  PosixFileSystem files({.serial_ports = {pty.slave_path(), ""},
                         .serial_timeout = std::chrono::milliseconds(100)});
  FileHandle handle = 0;
  ASSERT_EQ(files.OpenSerialPort(1, "", handle), PortOpen::kOpened);
  std::vector<uint8_t> buffer(1);
  uint16_t count = 0;
  // Silence is reported as a fault and not as a successful read of 0 bytes, which would mean the
  // end of the data.
  HostStatus silent = files.Read(handle, buffer, count);
  EXPECT_EQ(silent.fault, HostFault::kNotReady);

  pty.Write("ok\r");
  std::string got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(files.Read(handle, buffer, count).ok());
    ASSERT_EQ(count, 1);
    got += static_cast<char>(buffer[0]);
  }
  EXPECT_EQ(got, "ok\r");

  // With the master closed the line is hung up, and the read succeeds with a count of 0, the same
  // sign of the end that a file gives.
  pty.CloseMaster();
  ASSERT_TRUE(files.Read(handle, buffer, count).ok());
  EXPECT_EQ(count, 0);
  // Close must succeed even though the other end of the line has gone.
  EXPECT_TRUE(files.Close(handle).ok());
}

}  // namespace
}  // namespace zorvelin
