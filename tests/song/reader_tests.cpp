// The song file reader: the value list that files of every line shape give,
// read from real temporary files; LastField; the progress text; and the
// errors that end reading, with the value list they leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/fake_file_system.h"
#include "files/file_table.h"
#include "platform/files/posix_file_system.h"
#include "song/reader.h"
#include "song/rig.h"
#include "support/raises.h"
#include "support/temp_dir.h"

namespace zorvelin {
namespace {

namespace fs = std::filesystem;
using testing::BlockBytes;
using testing::kNoError;
using testing::ReaderRig;
using testing::TempDir;

PosixFileSystemOptions In(const TempDir& dir) {
  PosixFileSystemOptions options;
  options.working_directory = dir.path().string();
  return options;
}

// --- Line shapes -------------------------------------------------------------

TEST(ReadSong, FileBytesGiveTheirValueList) {
  std::string many;
  std::string many_list = ",";
  for (int i = 0; i < 200; ++i) {
    many += "note\t" + std::to_string(i) + "\r\n";
    many_list += std::to_string(i) + ",";
  }
  struct Case {
    const char* label;
    std::string bytes;
    std::string list;
  };
  const Case cases[] = {
      {"empty file", "", ","},
      {"only Ctrl-Z", "\x1A", ","},
      {"Ctrl-Z then NUL", std::string("\x1A\0", 2), ","},
      {"only a NUL: one empty line", std::string("\0", 1), ",,"},
      {"NUL then Ctrl-Z", std::string("\0\x1A", 2), ",,"},
      {"two lines", "a\t60\r\nb\t62\r\n", ",60,62,"},
      {"without the last line end", "a\t60\r\nb\t62", ",60,62,"},
      {"one line, no line end", "a\t60", ",60,"},
      {"trailing empty line", "a\t60\r\nb\t62\r\n\r\n", ",60,62,,"},
      {"line without TAB", "abc\r\n", ",,"},
      {"line ending in TAB", "abc\t\r\n", ",,"},
      {"empty line", "\r\n", ",,"},
      {"only a TAB", "\t\r\n", ",,"},
      {"last of several TABs", "x\ty\t\t5\r\n", ",5,"},
      {"a value with a comma", "\t1,2\r\n", ",1,2,"},
      {"blanks stay", "a\t 60 \r\n", ", 60 ,"},
      {"LF alone does not end a line", "a\t60\nb\t62\n", ",62\n,"},
      {"CR alone ends a line", "a\t60\rb\t62\r", ",60,62,"},
      {"CR CR gives an empty line", "a\t60\r\rb\t62\r", ",60,,62,"},
      {"LF CR stays in the line", "a\t6\n\r0\r\n", ",6\n\r0,"},
      {"LF LF CR stays in the line", "a\t6\n\n\r0\r\n", ",6\n\n\r0,"},
      {"NUL is dropped",
       std::string("a\t6\0"
                   "0\r\n",
                   7),
       ",60,"},
      {"line of NULs is empty", std::string("\0\0\r\na\t1\r\n", 9), ",,1,"},
      {"Ctrl-Z inside a line",
       "a\t6\x1A"
       "0\r\nb\t7\r\n",
       ",6,"},
      {"Ctrl-Z after a line",
       "a\t60\r\n\x1A"
       "b\t7\r\n",
       ",60,"},
      {"bytes above 127 stay", "a\t\xE9\xFF\r\n", ",\xE9\xFF,"},
      {"two hundred lines", many, many_list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("song.txt", c.bytes);
    ReaderRig<PosixFileSystem> rig(In(dir));
    EXPECT_RAISES([&] { rig.Read("SONG.TXT"); }, kNoError);
    EXPECT_EQ(rig.List(), c.list);
    EXPECT_EQ(rig.out.bytes, "parsing.");
    EXPECT_FALSE(rig.table.IsOpen(1));
  }
}

TEST(ReadSong, NulDeviceGivesTheEmptyList) {
  TempDir dir;
  ReaderRig<PosixFileSystem> rig(In(dir));
  EXPECT_RAISES([&] { rig.Read("NUL"); }, kNoError);
  EXPECT_EQ(rig.List(), ",");
  EXPECT_EQ(rig.out.bytes, "parsing.");
}

TEST(ReadSong, KeyboardOpensThenItsEndTestIsAnIllegalFunctionCall) {
  TempDir dir;
  ReaderRig<PosixFileSystem> rig(In(dir));
  EXPECT_RAISES([&] { rig.Read("KYBD:"); }, error::kIllegalFunctionCall);
  EXPECT_EQ(rig.out.bytes, "parsing.");
  EXPECT_EQ(rig.List(), ",");
  // The reader leaves an open channel to the end of the program.
  EXPECT_TRUE(rig.table.IsOpen(1));
  // The end-of-file test of the reader's loop is the call that failed.
  EXPECT_EQ(rig.site.place(), (CodePlace{0x0002, 0x001F}));
}

TEST(ReadSong, FailedOpenPrintsNothing) {
  struct Case {
    std::string name;
    uint16_t error;
  };
  const Case cases[] = {{"MISSING.TXT", error::kFileNotFound},
                        {"NODIR\\SONG.TXT", error::kPathNotFound},
                        {"SUB", error::kPathFileAccessError},
                        {"SCRN:", error::kBadFileMode},
                        {"PIPE:", error::kDeviceUnavailable},
                        {"COM3:", error::kBadFileName},
                        {"\tSONG.TXT", error::kBadFileName},
                        {"SONG*.TXT", error::kBadFileName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    ReaderRig<PosixFileSystem> rig(In(dir));
    EXPECT_RAISES([&] { rig.Read(c.name); }, c.error);
    EXPECT_EQ(rig.out.bytes, "");
    EXPECT_FALSE(rig.table.IsOpen(1));
    EXPECT_EQ(rig.List(), ",");
    EXPECT_EQ(rig.site.place(), (CodePlace{0x0002, 0x001A}));
  }
}

TEST(ReadSong, ReadErrorLeavesTheListOfTheCompleteLines) {
  // Nine bytes a line: 56 lines fill the first load, the 57th runs into the
  // second, whose read fails.
  std::string bytes;
  std::string first_load_list = ",";
  for (int i = 0; i < 100; ++i) {
    const std::string value = std::to_string(10000 + i);
    bytes += "x\t" + value + "\r\n";
    if (i < 56) {
      first_load_list += value + ",";
    }
  }
  ReaderRig<testing::FakeFileSystem> rig;
  testing::FakeFileSystem::File& file = rig.files.files["C:\\SONG.TXT"];
  file.bytes = bytes;
  file.fail_read = 1;
  file.read_refusal = HostStatus::Refused(HostError::kReadFault);
  EXPECT_RAISES([&] { rig.Read("SONG.TXT"); }, error::kPathFileAccessError);
  EXPECT_EQ(rig.List(), first_load_list);
  EXPECT_EQ(rig.out.bytes, "parsing.");
}

// --- Running out of string space ---------------------------------------------

TEST(ReadSong, ValueListThatNoLongerFitsIsOutOfStringSpace) {
  TempDir dir;
  const std::string name = "SONG.TXT";
  const std::string full_path = testing::DosPath(dir.path()) + "\\" + name;
  const int p = static_cast<int>(full_path.size() + 1) & ~1;
  const int room = DataSegment::kStringSpaceCapacity - (544 + p);

  // Every line is "x", a TAB and a 40-digit value.
  constexpr int kValue = 40;
  constexpr int kLine = 2 + kValue;
  auto value_of = [](int line) {
    std::string digits = std::to_string(line);
    return std::string(kValue - digits.size(), '0') + digits;
  };
  // Appending line n's value holds the old list, its two copies, the command
  // tail copy, the current line and the current field at once.
  auto six_blocks = [&](int n) {
    const int list = 1 + (n - 1) * (kValue + 1);
    return BlockBytes(list) + BlockBytes(list + kValue) +
           BlockBytes(list + kValue + 1) +
           BlockBytes(static_cast<int>(name.size())) + BlockBytes(kLine) +
           BlockBytes(kValue);
  };
  int failing = 1;
  while (six_blocks(failing) <= room) {
    ++failing;
  }

  auto song = [&](int lines) {
    std::string bytes;
    std::string list = ",";
    for (int i = 1; i <= lines; ++i) {
      bytes += "x\t" + value_of(i) + "\r\n";
      list += value_of(i) + ",";
    }
    return std::pair(bytes, list);
  };
  {
    auto [bytes, list] = song(failing - 1);
    dir.Write("song.txt", bytes);
    ReaderRig<PosixFileSystem> rig(In(dir));
    EXPECT_RAISES([&] { rig.Read(name); }, kNoError);
    EXPECT_EQ(rig.List(), list);
  }
  {
    auto [bytes, list] = song(failing);
    dir.Write("song.txt", bytes);
    ReaderRig<PosixFileSystem> rig(In(dir));
    EXPECT_RAISES([&] { rig.Read(name); }, error::kOutOfStringSpace);
    // The list as it stood after the last complete line.
    auto [shorter_bytes, shorter_list] = song(failing - 1);
    EXPECT_EQ(rig.List(), shorter_list);
    ASSERT_TRUE(rig.table.IsOpen(1));
    EXPECT_EQ(rig.table.ControlBlock(1)->full_path, full_path);
  }
}

// --- LastField ---------------------------------------------------------------

TEST(LastField, PartAfterTheLastTab) {
  struct Case {
    std::string line;
    std::string field;
  };
  const Case cases[] = {
      {"", ""},          {"abc", ""},       {"a\tb", "b"},
      {"a\tb\tc", "c"},  {"\t", ""},        {"a\t", ""},
      {"\t\t", ""},      {"\tx", "x"},      {"x\ty\t\t5", "5"},
      {"a\t1,2", "1,2"}, {"a\t 1 ", " 1 "}, {"\t\t\tlast", "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::Rig<testing::FakeFileSystem> rig;
    CallSite site;
    Text line = rig.space.NewVariable();
    rig.space.AssignText(line, rig.Intermediate(c.line));
    const int free_slots = rig.space.FreeIntermediateSlots();
    Text field = LastField(rig.space, site, line);
    EXPECT_EQ(rig.space.ToString(field), c.field);
    // The result is the only intermediate left, the line is unchanged and
    // the procedure has been left.
    EXPECT_EQ(rig.space.FreeIntermediateSlots(),
              free_slots - (c.field.empty() ? 0 : 1));
    EXPECT_EQ(rig.space.ToString(line), c.line);
    EXPECT_EQ(rig.space.depth(), 0);
  }
}

TEST(LastField, IntermediateLineIsTakenAsAParameter) {
  testing::Rig<testing::FakeFileSystem> rig;
  CallSite site;
  const int free_slots = rig.space.FreeIntermediateSlots();
  Text field = LastField(rig.space, site, rig.Intermediate("a\tb\tc"));
  EXPECT_EQ(rig.space.ToString(field), "c");
  EXPECT_EQ(rig.space.FreeIntermediateSlots(), free_slots - 1);
}

TEST(LastField, PositionAfterATabAt32767WrapsAndFails) {
  // The position after a TAB in the last possible place is 32768, which the
  // 16-bit addition turns into -32768: not a start FindText accepts.
  testing::Rig<testing::FakeFileSystem> rig;
  CallSite site;
  Text line = rig.space.NewVariable();
  rig.space.AssignText(line, rig.Intermediate(std::string(32766, 'x') + "\t"));
  EXPECT_RAISES([&] { LastField(rig.space, site, line); },
                error::kIllegalFunctionCall);
  // The search for the next TAB is the call that failed.
  EXPECT_EQ(site.place(), (CodePlace{0x0002, 0x0041}));

  testing::Rig<testing::FakeFileSystem> shorter;
  Text short_line = shorter.space.NewVariable();
  shorter.space.AssignText(
      short_line, shorter.Intermediate(std::string(32765, 'x') + "\t"));
  EXPECT_EQ(shorter.space.ToString(LastField(shorter.space, site, short_line)),
            "");
}

}  // namespace
}  // namespace zorvelin
