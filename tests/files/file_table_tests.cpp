// The file table: the order of OpenForInput's checks, the platform's
// refusals, the control block, byte and line reading, and closing. The
// platform is a fake with injected refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/fake_file_system.h"
#include "files/file_names.h"
#include "files/file_table.h"
#include "files/rig.h"
#include "support/raises.h"

namespace zorvelin {
namespace {

using testing::BlockBytes;
using testing::FakeFileSystem;
using testing::kNoError;
using FakeRig = testing::Rig<FakeFileSystem>;

// What a string space without any blocks has free. Tests compare against it after a close or a
// failed open to show that the control block was given back.
constexpr uint16_t kFullCapacity = DataSegment::kStringSpaceCapacity;

// --- The order of the opening checks
// ---------------------------------------------

TEST(OpenForInput, ChecksComeInTheirOrder) {
  // Most rows break two rules at once, so the error that comes out tells which check ran first.
  // The order they fix is name, channel range, channel taken, record length, device.
  struct Case {
    const char* label;
    std::string name;
    int16_t channel;
    // -1 passes as a record length, but 0 and -2 do not, and 128 is accepted.
    int16_t record_length;
    bool channel_taken;
    uint16_t error;
    // Whether the call releases the name's intermediate slot. Errors in the name or the channel
    // range leave it held; from the channel-taken check onward it is released, even when an error
    // follows.
    bool name_consumed;
  };
  const Case cases[] = {
      {"empty name before the channel", "", 0, -1, false,
       error::kBadFileNameOrNumber, false},
      {"name rules before the channel", "A*", 0, -1, false, error::kBadFileName,
       false},
      {"unknown drive before the channel", "D:X", 300, -1, false,
       error::kDeviceUnavailable, false},
      {"channel 0", "SONG.TXT", 0, -1, false, error::kBadFileNameOrNumber,
       false},
      {"channel 256", "SONG.TXT", 256, -1, false, error::kBadFileNameOrNumber,
       false},
      {"channel -1", "SONG.TXT", -1, -1, false, error::kBadFileNameOrNumber,
       false},
      {"channel before the device", "SCRN:", 0, -1, false,
       error::kBadFileNameOrNumber, false},
      {"channel taken", "SONG.TXT", 1, -1, true, error::kFileAlreadyOpen, true},
      {"channel taken before the device", "SCRN:", 1, -1, true,
       error::kFileAlreadyOpen, true},
      {"taken before the record length", "SONG.TXT", 1, 0, true,
       error::kFileAlreadyOpen, true},
      {"record length 0", "SONG.TXT", 1, 0, false, error::kIllegalFunctionCall,
       true},
      {"record length -2", "SONG.TXT", 1, -2, false,
       error::kIllegalFunctionCall, true},
      {"record length before the device", "PIPE:", 1, 0, false,
       error::kIllegalFunctionCall, true},
      {"record length 128", "SONG.TXT", 1, 128, false, kNoError, true},
      {"channel 255", "SONG.TXT", 255, -1, false, kNoError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRig rig;
    rig.files.open_anything = true;
    // The channel is occupied before the counts below are taken, so that this first open does not
    // disturb them.
    if (c.channel_taken) {
      ASSERT_RAISES([&] { rig.Open("OTHER.TXT", c.channel); }, kNoError);
    }
    const std::size_t opened_before = rig.files.opened.size();
    // Taken before the name is made, so an equal count after the call means the name's slot was
    // released.
    const int free_before = rig.space.FreeIntermediateSlots();
    Text name = rig.Intermediate(c.name);
    EXPECT_RAISES(
        [&] { rig.table.OpenForInput(name, c.channel, c.record_length); },
        c.error);
    // The empty name is marked as not consumed, yet the count must match for it as well: no slot
    // may stay held on its account.
    EXPECT_EQ(rig.space.FreeIntermediateSlots() == free_before,
              c.name_consumed || c.name.empty());
    // These errors are found before the platform is asked, so a rejected call must not add to the
    // opened paths.
    if (c.error != kNoError) {
      EXPECT_EQ(rig.files.opened.size(), opened_before);
    }
  }
}

// --- The platform's refusals
// -----------------------------------------------------

TEST(OpenForInput, PlatformRefusalsBecomeErrors) {
  using S = HostStatus;
  // The refusal is what the open call itself returns; the extended error is what the platform says
  // when asked for details afterwards. The details decide between two errors for an access denial:
  // a sharing or lock violation gives kPermissionDenied, anything else kPathFileAccessError.
  struct Case {
    const char* label;
    HostStatus refusal;
    std::optional<HostError> extended;
    uint16_t error;
  };
  // Refusals without a rule of their own, such as too many open files or an invalid handle, end up
  // as kFileNotFound. A critical fault keeps its own error unless the details name a sharing
  // violation, which wins over kNotReady in the last row.
  const Case cases[] = {
      {"path not found",
       S::Refused(HostError::kPathNotFound),
       {},
       error::kPathNotFound},
      {"access denied, sharing violation", S::Refused(HostError::kAccessDenied),
       HostError::kSharingViolation, error::kPermissionDenied},
      {"access denied, lock violation", S::Refused(HostError::kAccessDenied),
       HostError::kLockViolation, error::kPermissionDenied},
      {"access denied", S::Refused(HostError::kAccessDenied),
       HostError::kAccessDenied, error::kPathFileAccessError},
      {"access denied, no extended information",
       S::Refused(HostError::kAccessDenied), std::nullopt,
       error::kPathFileAccessError},
      {"file not found",
       S::Refused(HostError::kFileNotFound),
       {},
       error::kFileNotFound},
      {"too many open files",
       S::Refused(HostError::kTooManyOpenFiles),
       {},
       error::kFileNotFound},
      {"general failure",
       S::Refused(HostError::kGeneralFailure),
       {},
       error::kFileNotFound},
      {"invalid handle",
       S::Refused(HostError::kInvalidHandle),
       {},
       error::kFileNotFound},
      {"missing medium: not ready",
       S::Critical(HostFault::kNotReady),
       {},
       error::kDiskNotReady},
      {"unknown unit",
       S::Critical(HostFault::kUnknownUnit),
       {},
       error::kDeviceUnavailable},
      {"unknown media",
       S::Critical(HostFault::kUnknownMedia),
       {},
       error::kDiskMediaError},
      {"write protected",
       S::Critical(HostFault::kWriteProtected),
       {},
       error::kPermissionDenied},
      {"other fault",
       S::Critical(HostFault::kGeneralFailure),
       {},
       error::kDeviceIoError},
      {"fault with a sharing violation", S::Critical(HostFault::kNotReady),
       HostError::kSharingViolation, error::kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRig rig;
    FakeFileSystem::File file;
    file.open_refusal = c.refusal;
    file.extended = c.extended;
    // The key is the full path that the name rules produce, not the typed name; under any other
    // key the fake would answer with its own file-not-found refusal and the injected one would go
    // unused.
    rig.files.files["C:\\SONG.TXT"] = file;
    EXPECT_RAISES([&] { rig.Open("SONG.TXT"); }, c.error);
    EXPECT_FALSE(rig.table.IsOpen(1));
    // A refused open must leave no control block behind in the string space.
    EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
  }
}

// --- The control block
// -------------------------------------------------------------

TEST(OpenForInput, MakesTheControlBlockOfADiskFile) {
  FakeRig rig;
  rig.files.files["C:\\SONG.TXT"].bytes = "abc";
  ASSERT_RAISES([&] { rig.Open("SONG.TXT"); }, kNoError);
  // Nothing has been read yet, so the fill count and the read position are both 0.
  std::optional<ControlBlockFields> block = rig.table.ControlBlock(1);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->mode, 1);
  EXPECT_EQ(block->handle, 5);  // the fake's first handle
  EXPECT_EQ(block->device_code, 0);
  EXPECT_EQ(block->width, 0xFF);
  // Set although the buffer is empty: it stands for bytes the platform may still have, so the
  // first end-of-file test goes and loads instead of reporting the end.
  EXPECT_EQ(block->flags, FileTable::kFlagHasMore);
  EXPECT_EQ(block->buffer_size, 512);
  EXPECT_EQ(block->random_position, 0u);
  EXPECT_EQ(block->fill_count, 0);
  EXPECT_EQ(block->record_high, 0);
  EXPECT_EQ(block->read_position, 0);
  EXPECT_EQ(block->column, 0);
  EXPECT_EQ(block->full_path, "C:\\SONG.TXT");
  // 544 bytes and the path with its zero byte: 12.
  EXPECT_EQ(block->size, 556);
  // The block is carved out of the same heap as the texts, and its size is the whole cost: no
  // further bytes may disappear.
  EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity - 556);
  // The block lies in the data segment above the string space's blocks.
  EXPECT_GE(block->place, DataSegment::kStringSpaceStart);
  // Read straight from the segment, the block's first byte has the same value as the mode field
  // above.
  EXPECT_EQ(rig.segment.Byte(block->place), 1);

  rig.table.CloseFile({1});
  EXPECT_FALSE(rig.table.IsOpen(1));
  EXPECT_EQ(rig.files.closed, std::vector<FileHandle>{5});
  // Closing returns the block in full, so the heap is back at its starting level.
  EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
}

// The path and its zero byte are added to 544 and an odd sum loses one byte. AB gives 5 + 1 = 6
// and ABC gives 6 + 1 = 7, taken as 6, so both blocks have 550 bytes; ABCD gives 8 and 552.
TEST(OpenForInput, BlockSizeRoundsThePathDownToEven) {
  struct Case {
    std::string name;
    uint16_t size;
  };
  // C:\A is 4 bytes and its zero byte 5, taken as 4.
  const Case cases[] = {{"A", 548}, {"AB", 550}, {"ABC", 550}, {"ABCD", 552}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig;
    rig.files.open_anything = true;
    ASSERT_RAISES([&] { rig.Open(c.name); }, kNoError);
    EXPECT_EQ(rig.table.ControlBlock(1)->size, c.size);
    EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity - c.size);
  }
}

// CON without a colon is not one of the table's device names, so it is opened as a path. What
// makes it a character device is bit 0x80 in the information the platform gives for its handle.
TEST(OpenForInput, CharacterDeviceTakesItsBitsRawModeAndOneByteBuffer) {
  struct Case {
    const char* label;
    uint16_t info;
    // The device information with 0x04 set: 0x83 becomes 0x87 and 0x80 becomes 0x84, while 0x84
    // has the bit already and stays as it is.
    uint8_t flags;
  };
  const Case cases[] = {
      {"console", 0x0083, 0x87},
      {"null device", 0x0084, 0x84},
      {"pipe", 0x0080, 0x84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRig rig;
    rig.files.files["C:\\CON"].device_info = c.info;
    ASSERT_RAISES([&] { rig.Open("CON"); }, kNoError);
    EXPECT_EQ(rig.table.ControlBlock(1)->flags, c.flags);
    EXPECT_EQ(rig.table.ControlBlock(1)->buffer_size, 1);
    // Raw mode is asked for once, on the handle that the open has just returned.
    EXPECT_EQ(rig.files.raw_mode, std::vector<FileHandle>{5});
  }
}

// The fake's default information, 0x0002, lacks bit 0x80, so the file counts as a disk file.
TEST(OpenForInput, DiskFileIsNotSwitchedToRawMode) {
  FakeRig rig;
  rig.files.open_anything = true;
  ASSERT_RAISES([&] { rig.Open("SONG.TXT"); }, kNoError);
  EXPECT_TRUE(rig.files.raw_mode.empty());
}

// The refusal comes after the platform has already opened the handle. Both the handle and the
// memory must be given back, or a failed open would leak them while the channel looks free.
TEST(OpenForInput, RawModeRefusedFreesTheBlockAndRaises57) {
  FakeRig rig;
  rig.files.files["C:\\CON"].device_info = 0x83;
  rig.files.files["C:\\CON"].raw_refused = true;
  EXPECT_RAISES([&] { rig.Open("CON"); }, error::kDeviceIoError);
  EXPECT_FALSE(rig.table.IsOpen(1));
  EXPECT_EQ(rig.files.open_handles, 0);
  EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
}

TEST(OpenForInput, NoRoomForTheBlockRaises7AndClosesTheFile) {
  FakeRig rig;
  rig.files.open_anything = true;
  // Leave 514 bytes free, fewer than the 556 that C:\SONG.TXT's block needs.
  Text big = rig.space.NewVariable();
  Text more = rig.space.NewVariable();
  rig.space.AssignText(big, rig.Intermediate(std::string(32767, 'x')));
  rig.space.AssignText(more, rig.Intermediate(std::string(27700, 'y')));
  // Asserted because the rest of the test depends on this figure; with a different overhead per
  // text the block might fit and the failure would not occur.
  ASSERT_EQ(rig.space.heap().AvailableBytes(), 514);
  EXPECT_RAISES([&] { rig.Open("SONG.TXT"); }, error::kOutOfMemory);
  EXPECT_FALSE(rig.table.IsOpen(1));
  // The file is opened before room for its block is sought. The failure therefore comes with one
  // recorded open, and the handle must be closed again.
  EXPECT_EQ(rig.files.opened.size(), 1u);
  EXPECT_EQ(rig.files.open_handles, 0);
  // 512 bytes more and it fits.
  rig.space.ReleaseText(more);
  // 27,188 is 27,700 less 512, which leaves 514 + 512 = 1,026 bytes free, enough for the block of
  // 556.
  rig.space.AssignText(more, rig.Intermediate(std::string(27188, 'y')));
  EXPECT_RAISES([&] { rig.Open("SONG.TXT"); }, kNoError);
}

// The keyboard takes a control block like a file does, but no platform handle, so neither opening
// nor closing it may reach the platform. Its block is 544 bytes plus 6 for kybd: and the zero
// byte.
TEST(OpenForInput, KeyboardNeedsNoPlatformCall) {
  FakeRig rig;
  ASSERT_RAISES([&] { rig.Open("kybd:"); }, kNoError);
  EXPECT_TRUE(rig.files.opened.empty());
  std::optional<ControlBlockFields> block = rig.table.ControlBlock(1);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->device_code, 0xFF);
  EXPECT_EQ(block->flags, 0x85);
  EXPECT_EQ(block->buffer_size, 1);
  EXPECT_EQ(block->full_path, "kybd:");
  EXPECT_EQ(block->size, 550);
  // Its first end-of-file test is an illegal function call.
  EXPECT_RAISES([&] { rig.table.AtEndOfFile(1); }, error::kIllegalFunctionCall);
  rig.table.CloseFile({1});
  // CloseFile has to notice that there is no handle here and free the channel and the block
  // without a platform close.
  EXPECT_TRUE(rig.files.closed.empty());
  EXPECT_FALSE(rig.table.IsOpen(1));
}

TEST(OpenForInput, SerialPortsGetTheirOptionText) {
  // The asked text is the form in which the fake records the call: the port number, a colon, then
  // what followed the colon in the name. COM1: alone hands over empty options.
  struct Case {
    std::string name;
    PortOpen result;
    uint16_t error;
    std::string asked;
  };
  const Case cases[] = {
      {"COM1:", PortOpen::kOpened, kNoError, "1:"},
      {"COM1:1200,E,7,2", PortOpen::kOpened, kNoError, "1:1200,E,7,2"},
      {"com2:9600", PortOpen::kOpened, kNoError, "2:9600"},
      {"COM1:FAST", PortOpen::kBadOptions, error::kBadFileName, "1:FAST"},
      {"COM2:", PortOpen::kUnavailable, error::kDeviceUnavailable, "2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig;
    rig.files.port_result = c.result;
    EXPECT_RAISES([&] { rig.Open(c.name); }, c.error);
    // One request is recorded even when the port refuses, so the table neither checks the options
    // itself beforehand nor tries a second time.
    EXPECT_EQ(rig.files.port_options, std::vector<std::string>{c.asked});
    EXPECT_EQ(rig.table.IsOpen(1), c.error == kNoError);
    if (c.error == kNoError) {
      EXPECT_EQ(rig.table.ControlBlock(1)->buffer_size, 1);
      // The first character of the asked text is the port number, which selects between the two
      // serial device codes.
      EXPECT_EQ(rig.table.ControlBlock(1)->device_code,
                c.asked[0] == '1' ? 0xFC : 0xFB);
      EXPECT_EQ(rig.table.ControlBlock(1)->full_path, c.name);
    }
  }
}

// --- Reading
// -----------------------------------------------------------------------

struct ReadRig : FakeRig {
  // Leaves the song open on channel 1 with nothing read yet. The default information describes a
  // disk file, read through the 512-byte buffer; passing 0x80 turns the same bytes into a
  // character device read one byte at a time.
  explicit ReadRig(std::string bytes, uint16_t device_info = 0x0002) {
    files.files["C:\\SONG.TXT"].bytes = std::move(bytes);
    files.files["C:\\SONG.TXT"].device_info = device_info;
    EXPECT_RAISES([&] { Open("SONG.TXT"); }, kNoError);
  }
};

TEST(Reading, FileIsReadInLoadsOf512Bytes) {
  std::string bytes;
  // Four-digit numbers keep the lines equally long, so a line's position in the file is its index
  // times 11.
  for (int i = 0; i < 100; ++i) {
    bytes += "line " + std::to_string(1000 + i) + "\r\n";  // 11 bytes each
  }
  ReadRig rig(bytes);
  // Opening alone does not read. The first load happens in the end-of-file test below, which needs
  // at least one byte to answer.
  EXPECT_TRUE(rig.files.read_sizes.empty());
  ASSERT_EQ(rig.table.AtEndOfFile(1), 0);
  EXPECT_EQ(rig.files.read_sizes.size(), 1u);
  // A second test needs no new load.
  ASSERT_EQ(rig.table.AtEndOfFile(1), 0);
  EXPECT_EQ(rig.files.read_sizes.size(), 1u);
  std::vector<std::string> lines = rig.Lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[46], "line 1046");  // across the first load's end
  EXPECT_EQ(lines[99], "line 1099");
  // 1100 bytes: three loads and the read that finds nothing more.
  EXPECT_EQ(rig.files.read_sizes, (std::vector<uint16_t>{512, 512, 512, 512}));
  // From then on the end is known without the platform.
  EXPECT_EQ(rig.table.AtEndOfFile(1), -1);
  // The read that brought nothing cleared the way for this answer: asking the platform again would
  // make the count 5.
  EXPECT_EQ(rig.files.read_sizes.size(), 4u);
}

// The awkward spot is a CR that is the last byte of a full buffer. Whether an LF belongs to it can
// be seen only after the next load, and that load must not lose a byte that turns out to be
// something else.
TEST(Reading, LineEndSplitAcrossLoads) {
  struct Case {
    const char* label;
    std::string tail;  // the bytes from 512 on
    std::vector<std::string> lines;
  };
  // 511 letters and the CR fill one load of 512 bytes exactly, so the tail starts the second load.
  // An LF there is swallowed, a b opens the next line, and an empty tail or a Ctrl-Z must not
  // produce an extra empty line.
  const std::string head = std::string(511, 'a') + "\r";
  const Case cases[] = {
      {"LF in the next load", "\nb\r\n", {std::string(511, 'a'), "b"}},
      {"next line in the next load", "b\r\n", {std::string(511, 'a'), "b"}},
      {"CR at the end of the file", "", {std::string(511, 'a')}},
      {"Ctrl-Z in the next load", "\x1A\r\n", {std::string(511, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadRig rig(head + c.tail);
    EXPECT_EQ(rig.Lines(), c.lines);
  }
}

TEST(Reading, CtrlZEndsAFileButNotACharacterDevice) {
  {
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one of them.
    ReadRig rig(
        "a\x1A"
        "b\r\nc\r\n");
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{"a"});
    // Counted after the Ctrl-Z was met, to show that the repeated end-of-file test answers without
    // another platform read.
    const std::size_t reads = rig.files.read_sizes.size();
    EXPECT_EQ(rig.table.AtEndOfFile(1), -1);
    EXPECT_EQ(rig.files.read_sizes.size(), reads);
    EXPECT_RAISES([&] { rig.table.ReadLine(1, rig.space.NewVariable()); },
                  error::kInputPastEndOfFile);
    // The Ctrl-Z is left where it stands.
    EXPECT_EQ(rig.table.ControlBlock(1)->read_position, 1);
  }
  {
    // The lines end in a bare CR because an LF after a device's CR would become the start of the
    // next line. The Ctrl-Z is kept as an ordinary byte of the first line.
    ReadRig rig(
        "a\x1A"
        "b\rc\r",
        0x0080);
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"a\x1A"
                                                     "b",
                                                     "c"}));
    // One byte per platform read.
    for (uint16_t size : rig.files.read_sizes) {
      EXPECT_EQ(size, 1);
    }
  }
}

// A chunk of 255 letters is not a whole number of alphabets (9 times 26 is 234, with 21 left
// over), so a chunk that is lost, doubled or misplaced breaks the sequence and shows up in the
// comparison.
std::string Letters(int length) {
  std::string line;
  for (int i = 0; i < length; ++i) {
    line += static_cast<char>('A' + i % 26);
  }
  return line;
}

TEST(Reading, LinesOfEveryLengthAroundTheChunk) {
  // Lines are collected in chunks of 255 bytes. The lengths sit on and beside one chunk (255) and
  // two chunks (510), with the empty line and two long ones added. The line after it shows that
  // the line end was consumed exactly.
  for (int length :
       {0, 1, 253, 254, 255, 256, 257, 509, 510, 511, 1000, 20000}) {
    SCOPED_TRACE(length);
    const std::string line = Letters(length);
    ReadRig rig(line + "\r\nnext\r\n");
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{line, "next"}));
  }
}

// Whether a line of `length` bytes can be collected beside the song file's
// control block: each chunk's append holds the line so far and its extended
// copy, and the last one the line with its zero byte and the final copy.
bool LineFits(int length) {
  const int room = kFullCapacity - 556;  // C:\SONG.TXT is open
  // Chunks that are filled completely; the remaining bytes, possibly none, come with the last
  // append.
  const int full_chunks = length / FileTable::kChunkBytes;
  for (int k = 1; k < full_chunks; ++k) {
    // Appending chunk k + 1 needs the old text and the longer copy side by side. For 600 bytes
    // there are two full chunks, so the loop checks 255 beside 510.
    if (BlockBytes(k * 255) + BlockBytes((k + 1) * 255) > room) {
      return false;
    }
  }
  // Then the remainder: for 600 bytes, 510 beside 601 with the zero byte, and at the end 601
  // beside the final copy of 600.
  return BlockBytes(full_chunks * 255) + BlockBytes(length + 1) <= room &&
         BlockBytes(length + 1) + BlockBytes(length) <= room;
}

TEST(Reading, LineWhoseTwoCopiesNoLongerFitIsOutOfStringSpace) {
  int longest = 0;
  // Stops at the first length that does not fit, so the two cases below lie directly on either
  // side of the boundary.
  while (LineFits(longest + 1)) {
    ++longest;
  }
  // Far below the 32,766 bytes that the length alone would allow.
  ASSERT_LT(longest, 32766);
  {
    // There is no line end in the file, so the line is ended by the end of the file and its full
    // length counts.
    ReadRig rig(Letters(longest));
    EXPECT_EQ(rig.Lines(), std::vector<std::string>{Letters(longest)});
  }
  {
    ReadRig rig(Letters(longest + 1));
    Text line = rig.space.NewVariable();
    EXPECT_RAISES([&] { rig.table.ReadLine(1, line); },
                  error::kOutOfStringSpace);
    // The variable must not be left holding the part that was collected before the space ran out.
    EXPECT_EQ(rig.space.Length(line), 0);
  }
}

TEST(Reading, NulBytesAreDroppedAlsoAcrossChunks) {
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 600; ++i) {
    bytes += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
    // Puts 86 zero bytes among the 600 letters, 686 bytes in all, so they fall on both sides of
    // the 255-byte chunks and of the 512-byte load.
    if (i % 7 == 0) {
      bytes += '\0';
    }
  }
  ReadRig rig(bytes + "\r\n");
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{expected});
}

TEST(Reading, ReadingPastTheEndRaises62AndInputIsTheKeyboardAgain) {
  ReadRig rig("");
  Text line = rig.space.NewVariable();
  EXPECT_EQ(rig.table.AtEndOfFile(1), -1);
  EXPECT_RAISES([&] { rig.table.ReadLine(1, line); },
                error::kInputPastEndOfFile);
  // A failed read must not leave the channel as the input source, or later input would still be
  // taken from the exhausted file.
  EXPECT_EQ(rig.table.InputSource(), FileTable::kKeyboard);
}

TEST(Reading, ChannelsThatAreNotOpenRaise52) {
  FakeRig rig;
  Text line = rig.space.NewVariable();
  // Channels outside the valid range and valid ones that are not open must give the same error, in
  // the end-of-file test as in the line read.
  for (int16_t channel : {0, 1, 2, 255, 256, -1}) {
    SCOPED_TRACE(channel);
    EXPECT_RAISES([&] { rig.table.AtEndOfFile(channel); },
                  error::kBadFileNameOrNumber);
    EXPECT_RAISES([&] { rig.table.ReadLine(channel, line); },
                  error::kBadFileNameOrNumber);
  }
}

TEST(Reading, ReadRefusalsBecomeErrors) {
  using S = HostStatus;
  // The device bit in the information and the kind of failure together select the error. A lock
  // violation in the details matters for a disk file, but for a device a plain refusal remains
  // kDeviceIoError.
  struct Case {
    const char* label;
    uint16_t info;
    HostStatus refusal;
    std::optional<HostError> extended;
    uint16_t error;
    // A critical fault closes the handle at once, during the read; a plain refusal leaves it open
    // until the channel is closed.
    bool handle_closed;
  };
  const Case cases[] = {
      {"read fault",
       0x02,
       S::Refused(HostError::kReadFault),
       {},
       error::kPathFileAccessError,
       false},
      {"lock violation", 0x02, S::Refused(HostError::kLockViolation),
       HostError::kLockViolation, error::kPermissionDenied, false},
      {"sharing violation", 0x02, S::Refused(HostError::kAccessDenied),
       HostError::kSharingViolation, error::kPermissionDenied, false},
      {"device read fault",
       0x80,
       S::Refused(HostError::kReadFault),
       {},
       error::kDeviceIoError,
       false},
      {"device lock violation", 0x80, S::Refused(HostError::kLockViolation),
       HostError::kLockViolation, error::kDeviceIoError, false},
      {"disk not ready",
       0x02,
       S::Critical(HostFault::kNotReady),
       {},
       error::kDiskNotReady,
       true},
      {"device not ready",
       0x80,
       S::Critical(HostFault::kNotReady),
       {},
       error::kDeviceTimeout,
       true},
      {"missing medium",
       0x02,
       S::Critical(HostFault::kUnknownMedia),
       {},
       error::kDiskMediaError,
       true},
      {"device unknown media",
       0x80,
       S::Critical(HostFault::kUnknownMedia),
       {},
       error::kDeviceIoError,
       true},
      {"unknown unit",
       0x02,
       S::Critical(HostFault::kUnknownUnit),
       {},
       error::kDeviceUnavailable,
       true},
      {"fault with a lock violation", 0x02, S::Critical(HostFault::kNotReady),
       HostError::kLockViolation, error::kPermissionDenied, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRig rig;
    FakeFileSystem::File& file = rig.files.files["C:\\SONG.TXT"];
    file.bytes = "a\tb\r\n";
    file.device_info = c.info;
    // Read calls are counted from 0, so the very first load fails. The open still succeeds, and
    // the end-of-file test is what triggers the error.
    file.fail_read = 0;
    file.read_refusal = c.refusal;
    file.extended = c.extended;
    ASSERT_RAISES([&] { rig.Open("SONG.TXT"); }, kNoError);
    EXPECT_RAISES([&] { rig.table.AtEndOfFile(1); }, c.error);
    EXPECT_EQ(rig.files.closed.size(), c.handle_closed ? 1u : 0u);
    // The channel stays taken until it is closed; closing it then does not
    // close a handle that is gone.
    EXPECT_TRUE(rig.table.IsOpen(1));
    rig.table.CloseFile({1});
    // One close in total for either kind of failure: made by the fault itself, or by CloseFile
    // when the handle was still open.
    EXPECT_EQ(rig.files.closed.size(), 1u);
    EXPECT_EQ(rig.files.open_handles, 0);
    // The control block outlives the failed read and is released by CloseFile, also when the
    // handle was gone before.
    EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
  }
}

// Unlike the pipe read as a character device above, a serial port treats Ctrl-Z as the end: the c
// behind it is never delivered.
TEST(Reading, SerialLineEndsAtCtrlZAndAtItsCarriageReturn) {
  FakeRig rig;
  rig.files.port_result = PortOpen::kOpened;
  rig.files.port_bytes =
      "a\t1\r\nb\x1A"
      "c\r\n";
  ASSERT_RAISES([&] { rig.Open("COM1:"); }, kNoError);
  // No byte is read after a device's CR, so its LF starts the next line.
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"a\t1", "\nb"}));
  EXPECT_EQ(rig.table.AtEndOfFile(1), -1);
}

// --- Closing
// -----------------------------------------------------------------------

TEST(CloseFile, ClosesTheListedOpenChannelsAndIgnoresTheRest) {
  FakeRig rig;
  rig.files.open_anything = true;
  ASSERT_RAISES([&] { rig.Open("A", 1); }, kNoError);
  ASSERT_RAISES([&] { rig.Open("B", 2); }, kNoError);
  ASSERT_RAISES([&] { rig.Open("C", 7); }, kNoError);
  // Channel 2 is open, 3 is valid but closed, and 0, 300 and -5 are out of range. The last four
  // must be passed over without an error, unlike in the reading calls.
  rig.table.CloseFile({2, 3, 0, 300, -5});
  EXPECT_TRUE(rig.table.IsOpen(1));
  EXPECT_FALSE(rig.table.IsOpen(2));
  EXPECT_TRUE(rig.table.IsOpen(7));
  EXPECT_EQ(rig.files.closed.size(), 1u);
  // An empty list means every open channel, so 1 and 7 go here.
  rig.table.CloseFile({});
  EXPECT_FALSE(rig.table.IsOpen(1));
  EXPECT_FALSE(rig.table.IsOpen(7));
  EXPECT_EQ(rig.files.open_handles, 0);
  EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
  // A closed channel can be opened again.
  EXPECT_RAISES([&] { rig.Open("A", 1); }, kNoError);
}

// CloseFile cannot be repeated for a channel whose handle is gone, so it has to release the
// channel and the block before the error leaves it. Otherwise the channel would stay taken for
// good.
TEST(CloseFile, RefusalsBecomeErrorsAndTheChannelIsFreeAllTheSame) {
  using S = HostStatus;
  struct Case {
    const char* label;
    uint16_t info;
    HostStatus refusal;
    std::optional<HostError> extended;
    uint16_t error;
  };
  const Case cases[] = {
      {"file",
       0x02,
       S::Refused(HostError::kReadFault),
       {},
       error::kPathFileAccessError},
      {"file, lock violation", 0x02, S::Refused(HostError::kAccessDenied),
       HostError::kLockViolation, error::kPermissionDenied},
      {"device",
       0x80,
       S::Refused(HostError::kReadFault),
       {},
       error::kDeviceIoError},
      {"disk not ready",
       0x02,
       S::Critical(HostFault::kNotReady),
       {},
       error::kDiskNotReady},
      {"device not ready",
       0x80,
       S::Critical(HostFault::kNotReady),
       {},
       error::kDeviceTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRig rig;
    FakeFileSystem::File& file = rig.files.files["C:\\SONG.TXT"];
    file.device_info = c.info;
    // The fake drops the handle even when it reports a refusal, so the error concerns the result
    // of the close and not whether the handle still exists.
    file.close_refusal = c.refusal;
    file.extended = c.extended;
    ASSERT_RAISES([&] { rig.Open("SONG.TXT"); }, kNoError);
    // The same split as for reading applies: a refusal gives kPathFileAccessError for a disk file
    // and kDeviceIoError for a device, and a lock violation in the details gives kPermissionDenied
    // for the disk file.
    EXPECT_RAISES([&] { rig.table.CloseFile({1}); }, c.error);
    EXPECT_FALSE(rig.table.IsOpen(1));
    EXPECT_EQ(rig.space.heap().AvailableBytes(), kFullCapacity);
  }
}

TEST(CloseFile, TableClosesWhatIsStillOpenWhenItGoes) {
  // Declared outside the inner block because the table's destructor still calls it and the counter
  // is read afterwards.
  FakeFileSystem files;
  files.open_anything = true;
  {
    DataSegment segment;
    StringSpace space(segment);
    // Declared last, so it is destroyed first, while the string space and the segment that hold
    // its control blocks still exist.
    FileTable table(space, files);
    table.OpenForInput(space.MakeIntermediate(AsBytes("A")), 1, -1);
    table.OpenForInput(space.MakeIntermediate(AsBytes("B")), 9, -1);
    EXPECT_EQ(files.open_handles, 2);
  }
  // No CloseFile was called; leaving the block alone must have closed both handles.
  EXPECT_EQ(files.open_handles, 0);
}

}  // namespace
}  // namespace zorvelin
