// The name rules: the full path a typed name gives (or the error it raises)
// as OpenForInput hands it to the platform, and the device names. The
// platform is a fake that opens anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "files/fake_file_system.h"
#include "files/file_names.h"
#include "files/rig.h"
#include "runtime/error.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

using testing::kNoError;
using FakeRig = testing::Rig<testing::FakeFileSystem>;

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// One typed name and its outcome. A row with a path expects the platform to be asked for exactly
// that path; a row with neither path nor error expects a device that opens without the platform.
struct NameCase {
  std::string name;
  std::string directory;  // the current directory of C:
  std::string path;       // handed to the platform; empty when none is
  uint16_t error = testing::kNoError;
  // Compared just for rows with neither path nor error, here the three spellings of KYBD:. Disk
  // rows leave it at the default.
  uint8_t device = device_code::kFile;
};

TEST(FileNames, TypedNamesGiveTheirFullPathOrError) {
  // As the current directory, 120 bytes make C:\, the directory, a backslash and SONG.TXT come to
  // 3 + 120 + 1 + 8 = 132 bytes, past the limit. Cut to 117 bytes and joined with SONG.TX the path
  // has 128 and passes.
  const std::string d120(120, 'D');
  // 13 pieces of 9 bytes are 117. ABCDE.TXT then lands exactly on 129 bytes, while ABCDEF.TXT
  // gives 130 and fails. The row ending in ABCDEFGH.TXT\..\X fails too, although its folded path
  // would have just 121 bytes: the limit applies before the .. takes the component back.
  const std::string deep = Repeat("ABCDEFGH\\", 13);  // makes C:\... 120 bytes
  // VERYLONGNAME.TXT fails where VERYLONGNAME passes because the cut after eight characters has
  // already put in a dot, so the typed one counts as a second, as in A.B.C. Surplus extension
  // characters are dropped before the length is judged, which is why TXTXXXXXX still fits.
  const NameCase cases[] = {
      {"SONG.TXT", "", "C:\\SONG.TXT"},
      {"song.txt", "", "C:\\SONG.TXT"},
      {"SONG.TXT", "TMP\\X", "C:\\TMP\\X\\SONG.TXT"},
      {"\\SONG.TXT", "TMP", "C:\\SONG.TXT"},
      {"/SONGS/A.TXT", "TMP", "C:/SONGS/A.TXT"},
      {"SUB\\A/B", "", "C:\\SUB\\A/B"},
      {"C:SONG.TXT", "TMP", "C:\\TMP\\SONG.TXT"},
      {"c:\\song.txt", "TMP", "C:\\SONG.TXT"},
      {"C:", "TMP", "C:\\TMP\\"},
      {"C:", "", "C:\\"},
      {"D:SONG.TXT", "", "", error::kDeviceUnavailable},
      {"D:\\SONG.TXT", "", "D:\\SONG.TXT"},
      // The current directory goes in as the platform gives it.
      {"SONG.TXT", "tmp\\Long Name", "C:\\tmp\\Long Name\\SONG.TXT"},
      // Eight characters, then a dot of its own, then three.
      {"VERYLONGNAME", "", "C:\\VERYLONG.NAM"},
      {"VERYLONGNAME.TXT", "", "", error::kBadFileName},
      {"SONG.TEXT", "", "C:\\SONG.TEX"},
      {"SONG.TXTXXXX", "", "C:\\SONG.TXT"},
      {"SONG.TXT ", "", "C:\\SONG.TXT"},
      {"SONG .TXT", "", "C:\\SONG .TXT"},
      {"EIGHTCHR.X", "", "C:\\EIGHTCHR.X"},
      {"LONGDIRECTORY\\X", "", "C:\\LONGDIRE.CTO\\X"},
      {"SONG.", "", "C:\\SONG."},
      // Dots.
      {"A.B.C", "", "", error::kBadFileName},
      {".X", "", "", error::kBadFileName},
      {"..X", "", "", error::kBadFileName},
      {"...", "", "", error::kBadFileName},
      {"SUB\\.X", "", "", error::kBadFileName},
      {"..\\SONG.TXT", "", "", error::kBadFileName},
      {"..\\SONG.TXT", "TMP\\X", "C:\\TMP\\SONG.TXT"},
      {"..\\..\\SONG.TXT", "TMP\\X", "C:\\SONG.TXT"},
      {"..\\..\\..\\SONG.TXT", "TMP\\X", "", error::kBadFileName},
      {".\\SONG.TXT", "TMP", "C:\\TMP\\SONG.TXT"},
      {"SUB\\.\\A", "", "C:\\SUB\\A"},
      {"SUB\\..", "", "C:\\"},
      {"SUB\\.", "", "C:\\SUB\\"},
      {"A\\..\\..\\B", "", "", error::kBadFileName},
      {"\\..", "TMP", "", error::kBadFileName},
      // Wildcards: only in the last component are they an error.
      {"SONG*.TXT", "", "", error::kBadFileName},
      {"SONG?.TXT", "", "", error::kBadFileName},
      {"SONG.T*", "", "", error::kBadFileName},
      {"DIR*\\SONG.TXT", "", "C:\\DIR*\\SONG.TXT"},
      // Forbidden characters, a TAB before the name among them.
      {"\tSONG.TXT", "", "", error::kBadFileName},
      {"SO\x01NG", "", "", error::kBadFileName},
      {"SO\x1FNG", "", "", error::kBadFileName},
      {"SO\"NG", "", "", error::kBadFileName},
      {"SO+NG", "", "", error::kBadFileName},
      {"SO,NG", "", "", error::kBadFileName},
      {"SO:NG", "", "", error::kBadFileName},
      {"SO;NG", "", "", error::kBadFileName},
      {"SO<NG", "", "", error::kBadFileName},
      {"SO=NG", "", "", error::kBadFileName},
      {"SO>NG", "", "", error::kBadFileName},
      {"SO[NG", "", "", error::kBadFileName},
      {"SO]NG", "", "", error::kBadFileName},
      {"SO|NG", "", "", error::kBadFileName},
      {"SO\x7FNG", "", "C:\\SO\x7FNG"},
      {"S\xE9NG", "", "C:\\S\xE9NG"},
      {"SO NG!#$%&'()-@^_`{}~", "", "C:\\SO NG!#$.%&'"},
      // The 129-byte limit, the inserted directory counted.
      {deep + "ABCDE.TXT", "", "C:\\" + deep + "ABCDE.TXT"},
      {deep + "ABCDEF.TXT", "", "", error::kBadFileName},
      {deep + "ABCDE.TXTXXXXXX", "", "C:\\" + deep + "ABCDE.TXT"},
      {deep + "ABCDEFGH.TXT\\..\\X", "", "", error::kBadFileName},
      {"SONG.TXT", d120, "", error::kBadFileName},
      {"SONG.TX", d120.substr(0, 117),
       "C:\\" + d120.substr(0, 117) + "\\SONG.TX"},
      // Device names and names that only look like them.
      {"KYBD:", "", "", kNoError, device_code::kKeyboard},
      {"kybd:", "", "", kNoError, device_code::kKeyboard},
      {"Kybd:ANY TEXT", "", "", kNoError, device_code::kKeyboard},
      {"SCRN:", "", "", error::kBadFileMode},
      {"scrn:x", "", "", error::kBadFileMode},
      {"CONS:", "", "", error::kBadFileMode},
      {"LPT1:", "", "", error::kBadFileMode},
      {"LPT2:", "", "", error::kBadFileMode},
      {"LPT3:80", "", "", error::kBadFileMode},
      {"PIPE:", "", "", error::kDeviceUnavailable},
      {"COM3:", "", "", error::kBadFileName},
      {"KYBD", "", "C:\\KYBD"},
      {"KYBDX:", "", "", error::kBadFileName},
      {"CON", "", "C:\\CON"},
      {"NUL", "TMP", "C:\\TMP\\NUL"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" in \"" + c.directory + "\"");
    // A fresh rig per row keeps channel 1 free and the record of opened paths empty, which the
    // checks below rely on.
    FakeRig rig;
    rig.files.open_anything = true;
    // The fake knows a current directory for C: and no other drive. D:SONG.TXT needs one and
    // raises kDeviceUnavailable, while D:\SONG.TXT starts at the root and goes through.
    rig.files.directories['C'] = c.directory;
    EXPECT_RAISES([&] { rig.Open(c.name); }, c.error);
    // No path means the platform must not have been asked at all, whether the name was rejected or
    // belongs to a device.
    if (c.path.empty()) {
      EXPECT_TRUE(rig.files.opened.empty());
    } else {
      ASSERT_EQ(rig.files.opened.size(), 1u);
      EXPECT_EQ(rig.files.opened[0], c.path);
      // The control block is an optional, so the channel has to be known open before the block is
      // dereferenced.
      ASSERT_TRUE(rig.table.IsOpen(1));
      EXPECT_EQ(rig.table.ControlBlock(1)->full_path, c.path);
    }
    // A device keeps its name as typed, case and trailing text included: Kybd:ANY TEXT is stored
    // whole, not upper-cased as a disk path is.
    if (c.error == kNoError && c.path.empty()) {
      ASSERT_TRUE(rig.table.IsOpen(1));
      EXPECT_EQ(rig.table.ControlBlock(1)->device_code, c.device);
      EXPECT_EQ(rig.table.ControlBlock(1)->full_path, c.name);
    }
    if (c.error != kNoError) {
      EXPECT_FALSE(rig.table.IsOpen(1));
    }
  }
}

// The length a hint reports is the one the program's own rules give: up to
// 129 the length of the full path MakeFullPath makes, past it how long the
// path grew (the longest it was on the way, before a ".." took it back).
TEST(FileNames, LongestFullPathCountsPastTheLimitByTheSameRules) {
  struct Case {
    std::string name;
    std::string directory;
    std::size_t longest;
    std::size_t length;  // of the full path made; 0: too long
  };
  const std::string d120(120, 'D');
  const Case cases[] = {
      {"song.txt", "", 11, 11},      // C:\SONG.TXT
      {"longfilename", "", 15, 15},  // C:\LONGFILE.NAM
      // C:\A\ before the ".." takes it back to C:\B.
      {"a\\..\\b", "", 5, 4},
      {"x.txt", d120, 129, 129},  // still fits
      {"xy.txt", d120, 130, 0},   // one too many
      {"sub\\..\\x", d120, 3 + 120 + 1 + 4, 3 + 120 + 1 + 1},
      {"subdir\\..\\x", d120, 3 + 120 + 1 + 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileSystem files;
    files.directories['C'] = c.directory;
    const std::span<const uint8_t> name(
        reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size());
    EXPECT_EQ(LongestFullPath(name, files), c.longest);
    if (c.length != 0) {
      EXPECT_EQ(MakeFullPath(name, files).length, c.length);
    } else {
      EXPECT_RAISES([&] { MakeFullPath(name, files); }, error::kBadFileName);
    }
  }
  // Any other fault is raised as by MakeFullPath.
  testing::FakeFileSystem files;
  const std::string plus = "a+b";
  EXPECT_RAISES(
      [&] {
        LongestFullPath({reinterpret_cast<const uint8_t*>(plus.data()), 3},
                        files);
      },
      error::kBadFileName);
}

// Asks DeviceCodeOf directly, so devices that OpenForInput refuses are covered too. The name must
// stand at the very start and end in its colon; text after the colon, as in COM2:9600, does not
// matter.
TEST(FileNames, DeviceNamesAreTheNineInAnyCase) {
  struct Case {
    std::string name;
    // Empty when the name is no device name, which is a different answer from a device that cannot
    // be opened.
    std::optional<uint8_t> code;
  };
  const Case cases[] = {
      {"KYBD:", device_code::kKeyboard},
      {"SCRN:", device_code::kScreen},
      {"cons:", device_code::kConsole},
      {"CoM1:", device_code::kCom1},
      {"COM2:9600", device_code::kCom2},
      {"LPT1:", device_code::kLpt1},
      {"LPT2:", device_code::kLpt2},
      {"LPT3:", device_code::kLpt3},
      {"PIPE:", device_code::kPipe},
      {"COM3:", std::nullopt},
      {"KYBD", std::nullopt},
      {"AUX:", std::nullopt},
      {" KYBD:", std::nullopt},
      {"LPT4:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceCodeOf(AsBytes(c.name)), c.code);
  }
}

}  // namespace
}  // namespace zorvelin
