// Rendering to a file as a user meets it, on real files: a render replaces
// its target only when complete, a target that cannot be had ends the run at
// once with one line and status 1, the song file is never the target, a run
// ended by a signal or a full disk leaves the folder as it found it, and
// nothing outside the program can reach the render while it is made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "wav_analysis.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A song of `count` notes of length `length` (4 a quarter), climbing
// through an octave from middle C so that no two neighbours are alike,
// then the pair `tail` when it is not empty.
std::string Song(int count, int length, const std::string& tail = "") {
  std::string song;
  for (int i = 0; i < count; ++i) {
    song += "note\t" + std::to_string(25 + i % 12) + "\r\n";
    song += "length\t" + std::to_string(length) + "\r\n";
  }
  return song + tail;
}

// About 1030 s of whole notes: an Ogg render of it takes seconds, long enough
// to be signalled in the middle; a WAV of it is 99 MB.
const std::string kLongSong = Song(500, 1);
// Eight quarter notes: 4 s in real time, a 380 KB WAV.
const std::string kShortSong = Song(8, 4);

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

RunOptions Zorvelin(const fs::path& song, const std::string& target) {
  return {.arguments = {song.string()},
          .environment = {"ZORVELIN_AUDIO=file:" + target}};
}

RunOptions Tune(const std::string& tune, const std::string& target) {
  return {.arguments = {tune},
          .environment = {"ZORVELIN_AUDIO=file:" + target},
          .program = BuiltProgram("zorvelin-tune").string()};
}

// A folder holding a song and a good render of it at `target`, made by the
// program itself; each test checks that the render survives what it does.
class GoodRender : public ::testing::Test {
 protected:
  void MakeGoodRender(const std::string& target_name, const fs::path& folder) {
    target_ = folder / target_name;
    RunResult made = RunProgram(Zorvelin(song_, target_.string()));
    ASSERT_EQ(made.status, 0) << made.err;
    good_ = ReadFile(target_);
    ASSERT_GT(good_.size(), 44u);
    entries_ = Entries(folder);
  }

  void ExpectUntouched(const fs::path& folder) {
    EXPECT_EQ(ReadFile(target_), good_) << "the good render was changed";
    EXPECT_EQ(Entries(folder), entries_) << "a file was left behind";
  }

  TempDir dir_;
  fs::path song_ = dir_.Write("short.txt", kShortSong);
  fs::path target_;
  std::string good_;
  std::set<std::string> entries_;
};

TEST_F(GoodRender, TheSongFileIsNeverTheTarget) {
  const fs::path song = dir_.Write("song.wav", kShortSong);
  const fs::path timeline_song = dir_.Write("song.mid", kShortSong);
  fs::create_symlink(song, dir_.path() / "link.wav");
  fs::create_hard_link(song, dir_.path() / "hard.wav");
  fs::create_symlink(song, dir_.path() / "link.svg");
  fs::create_hard_link(song, dir_.path() / "hard.json");
  fs::create_symlink(song, dir_.path() / "link.html");
  const std::set<std::string> before = Entries(dir_.path());
  for (const char* target : {"song.wav", "link.wav", "hard.wav", "song.mid",
                             "link.svg", "hard.json", "link.html"}) {
    SCOPED_TRACE(target);
    const fs::path played =
        std::string(target) == "song.mid" ? timeline_song : song;
    RunResult run =
        RunProgram(Zorvelin(played, (dir_.path() / target).string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("song file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(played), kShortSong);
    EXPECT_EQ(Entries(dir_.path()), before);
    EXPECT_LT(run.elapsed, 1s) << "the tune was played instead";
  }
}

// The render is a new file: the mode a new file gets, whatever the old one
// had; a link to the target is followed and stays a link.
TEST_F(GoodRender, ANewFileReplacesTheTargetThroughItsLink) {
  MakeGoodRender("good.wav", dir_.path());
  fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = dir_.path() / "link.wav";
  fs::create_symlink(target_, link);
  const fs::path other = dir_.Write("other.txt", Song(3, 2));
  RunResult run = RunProgram(Zorvelin(other, link.string()));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  const std::string rendered = ReadFile(target_);
  EXPECT_GT(rendered.size(), 44u);
  EXPECT_NE(rendered, good_);
  EXPECT_EQ(FindRegions(ReadWav(target_.string())).size(), 3u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(target_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  std::set<std::string> expected = entries_;
  expected.insert({"link.wav", "other.txt"});
  EXPECT_EQ(Entries(dir_.path()), expected);
}

// Each target is refused before the tune starts: no silent real-time play
// (the short song takes 4 s, the tune 7.5 s), one line, status 1.
TEST_F(GoodRender, RefusedTargetsEndTheRunAtOnce) {
  const fs::path folder = dir_.path();
  fs::create_directory(folder / "folder.wav");
  fs::create_directory(folder / "folder.svg");
  ::mkfifo((folder / "fifo.wav").c_str(), 0644);
  ::mkfifo((folder / "fifo.json").c_str(), 0644);
  fs::create_directory(folder / "folder.html");
  fs::create_symlink("/dev/zero", folder / "zero.mid");
  // A socket bound to a name in the folder.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "socket.wav").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  // A folder where the unprivileged run may not make a file.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const fs::path locked = folder / "locked";
  fs::create_directory(locked);
  fs::permissions(song_, fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read);
  MakeGoodRender("good.wav", locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(folder / "good.mp3") << good_;

  struct Case {
    std::string target;
    const char* says;
    bool unprivileged = false;
  };
  const Case cases[] = {
      {(folder / "missing" / "x.wav").string(), "No such file or directory"},
      {(folder / "folder.wav").string(), "directory"},
      {(folder / "good.mp3").string(),
       ".wav, .flac, .ogg, .mid, .svg, .json, .grub or .html"},
      {(folder / "none").string(),
       ".wav, .flac, .ogg, .mid, .svg, .json, .grub or .html"},
      {(folder / "fifo.wav").string(), "not a regular file"},
      {(folder / "socket.wav").string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {target_.string(), "Permission denied", true},
      // What the speaker did goes by the same rules.
      {(folder / "missing" / "x.mid").string(), "No such file or directory"},
      {(folder / "folder.svg").string(), "directory"},
      {(folder / "fifo.json").string(), "not a regular file"},
      {(folder / "zero.mid").string(), "not a regular file"},
      {(locked / "good.svg").string(), "Permission denied", true},
      {(folder / "missing" / "x.html").string(), "No such file or directory"},
      {(folder / "folder.html").string(), "directory"},
      {(locked / "good.html").string(), "Permission denied", true},
  };
  const std::set<std::string> before = Entries(folder);
  for (const Case& c : cases) {
    for (bool tune : {false, true}) {
      SCOPED_TRACE(c.target + (tune ? " (zorvelin-tune)" : " (zorvelin)"));
      RunOptions options =
          tune ? Tune("T32 L1 C", c.target) : Zorvelin(song_, c.target);
      options.unprivileged = c.unprivileged;
      RunResult run = RunProgram(options);
      EXPECT_EQ(run.status, 1);
      EXPECT_LT(run.elapsed, 1s) << "the tune was played instead";
      EXPECT_EQ(Lines(run.err), 1u) << run.err;
      const std::string program = tune ? "zorvelin-tune" : "zorvelin";
      EXPECT_EQ(run.err.rfind(program + ": cannot render to " + c.target, 0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(Entries(folder), before);
  EXPECT_EQ(ReadFile(folder / "good.mp3"), good_);
  ExpectUntouched(locked);
  ::close(listener);
}

// Whether run `pid` has a file open that has no name (O_TMPFILE) in
// `folder`: its render is under way there.
bool RenderUnderWay(pid_t pid, const fs::path& folder) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const std::string to = fs::read_symlink(entry.path(), error).string();
    if (to.starts_with(folder.string() + "/") && to.ends_with(" (deleted)")) {
      return true;
    }
  }
  return false;
}

TEST_F(GoodRender, ASignalInTheMiddleLeavesTheTargetAsItWas) {
  MakeGoodRender("good.ogg", dir_.path());
  const fs::path long_song = dir_.Write("long.txt", kLongSong);
  entries_ = Entries(dir_.path());
  for (int signal_number : {SIGINT, SIGTERM}) {
    for (bool tune : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (tune ? " (zorvelin-tune)" : " (zorvelin)"));
      // 250 whole notes at tempo 120: 500 s.
      std::string long_tune = "L1";
      for (int i = 0; i < 250; ++i) {
        long_tune += "CDEFGAB"[i % 7];
      }
      StartedProgram run(tune ? Tune(long_tune, target_.string())
                              : Zorvelin(long_song, target_.string()));
      // The signal comes once the render has begun.
      ASSERT_TRUE(
          WaitFor([&] { return RenderUnderWay(run.pid(), dir_.path()); }, 10s))
          << "no render file appeared";
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(::kill(run.pid(), signal_number), 0);
      RunResult result = run.Wait();
      EXPECT_EQ(result.status, 128 + signal_number)
          << "the render ended before the signal came: " << result.err;
      ExpectUntouched(dir_.path());
    }
  }
}

// What the speaker did is written at the end of the run, in one go; a
// signal before then leaves the target as it was. A song file cannot hold a
// tune long enough to be caught in the middle of such a render (the longest
// takes tens of milliseconds), so zorvelin-tune plays 20000 long rests,
// which take seconds.
TEST_F(GoodRender, ASignalInTheMiddleOfATimelineLeavesTheTargetAsItWas) {
  std::string long_tune = "T32";
  for (int i = 0; i < 20000; ++i) {
    long_tune += "P1....";
  }
  for (const char* name : {"good.mid", "good.svg", "good.json", "good.html"}) {
    MakeGoodRender(name, dir_.path());
    for (int signal_number : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " to " + name);
      StartedProgram run(Tune(long_tune, target_.string()));
      ASSERT_TRUE(
          WaitFor([&] { return RenderUnderWay(run.pid(), dir_.path()); }, 10s))
          << "no render file appeared";
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(::kill(run.pid(), signal_number), 0);
      RunResult result = run.Wait();
      EXPECT_EQ(result.status, 128 + signal_number)
          << "the render ended before the signal came: " << result.err;
      ExpectUntouched(dir_.path());
    }
  }
}

// A small tmpfs mounted for the test, unmounted after it.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

  // Writes a file of zeros until only about `room` bytes are free.
  void Leave(uint64_t room) {
    struct statvfs status {};
    ASSERT_EQ(::statvfs(at_.c_str(), &status), 0);
    const uint64_t free_bytes = uint64_t{status.f_bavail} * status.f_frsize;
    ASSERT_GT(free_bytes, room);
    std::ofstream(at_ / "filler", std::ios::binary)
        << std::string(free_bytes - room, '\0');
  }
  void Unfill() { fs::remove(at_ / "filler"); }

  // Writes a file of zeros until the disk is full.
  void Fill() {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size())) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(GoodRender, AFullDiskLeavesTheTargetAsItWas) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  const fs::path disk_path = dir_.path() / "disk";
  SmallDisk disk(disk_path);
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  MakeGoodRender("good.wav", disk_path);
  const fs::path long_song = dir_.Write("long.txt", kLongSong);
  {
    SCOPED_TRACE("the disk fills in the middle of the render");
    RunResult run = RunProgram(Zorvelin(long_song, target_.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos) << run.out;
    ExpectUntouched(disk_path);
  }
  disk.Fill();
  entries_ = Entries(disk_path);
  for (bool tune : {false, true}) {
    SCOPED_TRACE(tune ? "the disk is full at the start (zorvelin-tune)"
                      : "the disk is full at the start (zorvelin)");
    RunResult run = RunProgram(tune ? Tune("T32 L1 C", target_.string())
                                    : Zorvelin(song_, target_.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.elapsed, 1s) << "the tune was played instead";
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos)
        << run.err;
    ExpectUntouched(disk_path);
  }
}

// The same for what the speaker did: its picture and timeline of 20000
// notes run to megabytes, past the 2 MB disk, when they are written at the
// end; a disk already full is found when the file's first bytes are
// written, before the tune.
TEST_F(GoodRender, AFullDiskLeavesATimelineTargetAsItWas) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  const fs::path disk_path = dir_.path() / "disk";
  SmallDisk disk(disk_path);
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  std::string many_notes = "T255L32";
  for (int i = 0; i < 20000; ++i) {
    many_notes += "CDEFGAB"[i % 7];
  }
  for (const char* name : {"good.svg", "good.json", "good.html"}) {
    SCOPED_TRACE(std::string("the disk fills at the end of ") + name);
    MakeGoodRender(name, disk_path);
    // The page packs its roll to a few hundred kilobytes: the disk is
    // filled to 64 KiB short of full first.
    const bool page = std::string(name).ends_with(".html");
    if (page) {
      disk.Leave(64 * 1024);
      entries_ = Entries(disk_path);
    }
    RunResult run = RunProgram(Tune(many_notes, target_.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos)
        << run.err;
    ExpectUntouched(disk_path);
    if (page) {
      disk.Unfill();
    }
  }
  MakeGoodRender("good.mid", disk_path);
  disk.Fill();
  entries_ = Entries(disk_path);
  for (const char* name : {"good.mid", "good.svg", "good.json", "good.html"}) {
    for (bool tune : {false, true}) {
      SCOPED_TRACE(std::string("the disk is full at the start: ") + name +
                   (tune ? " (zorvelin-tune)" : " (zorvelin)"));
      const fs::path target = disk_path / name;
      const std::string before = ReadFile(target);
      RunResult run = RunProgram(tune ? Tune("T32 L1 C", target.string())
                                      : Zorvelin(song_, target.string()));
      EXPECT_EQ(run.status, 1);
      EXPECT_LT(run.elapsed, 1s) << "the tune was played instead";
      EXPECT_EQ(Lines(run.err), 1u) << run.err;
      EXPECT_NE(run.err.find("No space left on device"), std::string::npos)
          << run.err;
      EXPECT_EQ(run.out.find("Done playing."), std::string::npos)
          << "refused only after the tune: " << run.out;
      EXPECT_EQ(ReadFile(target), before);
      EXPECT_EQ(Entries(disk_path), entries_) << "a file was left behind";
    }
  }
}

// The standard descriptors a run starts without are never taken by the
// render: it stays the same byte for byte, and the run ends as usual.
TEST_F(GoodRender, ClosedStandardDescriptorsLeaveTheRenderAlone) {
  const std::vector<std::vector<int>> closed_sets = {{1}, {0, 1, 2}};
  for (const char* name :
       {"out.wav", "out.mid", "out.svg", "out.json", "out.html"}) {
    const fs::path target = dir_.path() / name;
    for (bool tune : {false, true}) {
      RunOptions options = tune ? Tune("T180 L8 O3 CDEFGAB>C", target.string())
                                : Zorvelin(song_, target.string());
      RunResult normal = RunProgram(options);
      ASSERT_EQ(normal.status, 0) << normal.err;
      const std::string reference = ReadFile(target);
      ASSERT_GT(reference.size(), 44u);
      for (const std::vector<int>& closed : closed_sets) {
        SCOPED_TRACE(std::string(tune ? "zorvelin-tune" : "zorvelin") +
                     " without " + std::to_string(closed.size()) +
                     " descriptors, to " + name);
        fs::remove(target);
        options.closed_descriptors = closed;
        RunResult run = RunProgram(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFile(target) == reference)
            << "the render differs from one with all descriptors open";
      }
    }
  }
}

// The error cuts the tune off where the listener would hear it cut: the
// notes already sounded stay, the ones still queued (the queue runs at most
// 19 notes ahead: 38 events of 5 bytes in 192, a note and its gap each) are
// not heard. The file is complete and valid all the same.
TEST_F(GoodRender, ASongEndingInAnErrorStillGetsAValidFile) {
  const fs::path whole = dir_.Write("forty.txt", Song(40, 8));
  const fs::path failing =
      dir_.Write("failing.txt", Song(40, 8, "note\t85\r\nlength\t8\r\n"));
  const fs::path whole_wav = dir_.path() / "forty.wav";
  const fs::path failing_wav = dir_.path() / "failing.wav";
  ASSERT_EQ(RunProgram(Zorvelin(whole, whole_wav.string())).status, 0);
  RunResult run = RunProgram(Zorvelin(failing, failing_wav.string()));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Illegal function call"), std::string::npos)
      << run.out;

  const Wav reference = ReadWav(whole_wav.string());
  const Wav cut = ReadWav(failing_wav.string());
  ASSERT_EQ(cut.rate_hz, 48000);
  const std::vector<Region> heard = FindRegions(cut);
  ASSERT_EQ(FindRegions(reference).size(), 40u);
  EXPECT_GE(heard.size(), 40u - 19u);
  EXPECT_LT(heard.size(), 40u);
  ASSERT_FALSE(heard.empty());
  // Up to the last tone, the one the error cut, it is the same as the song
  // played without the error, sample for sample.
  ASSERT_LT(heard.back().start_frame, reference.samples.size());
  EXPECT_TRUE(std::equal(cut.samples.begin(),
                         cut.samples.begin() + heard.back().start_frame,
                         reference.samples.begin()));
  // After the cut only silence.
  EXPECT_EQ(FirstLoud(cut.samples, heard.back().end_frame + 48, 0.001),
            cut.samples.size());
}

// While a render is made nothing of it has a name: no other process can
// replace, remove or read it, and a run killed outright leaves nothing.
TEST_F(GoodRender, NothingOfARenderHasANameUntilItIsComplete) {
  MakeGoodRender("good.ogg", dir_.path());
  const fs::path long_song = dir_.Write("long.txt", kLongSong);
  entries_ = Entries(dir_.path());
  StartedProgram run(Zorvelin(long_song, target_.string()));
  ASSERT_TRUE(
      WaitFor([&] { return RenderUnderWay(run.pid(), dir_.path()); }, 10s))
      << "no render under way";
  for (int look = 0; look < 10; ++look) {
    EXPECT_EQ(Entries(dir_.path()), entries_) << "the render has a name";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  RunResult result = run.Wait();
  EXPECT_EQ(result.status, 128 + SIGKILL);
  ExpectUntouched(dir_.path());
}

// A target's name as long as the file system takes renders: nothing of ours
// lengthens it.
TEST_F(GoodRender, ATargetNameOf250BytesRenders) {
  const std::string name = std::string(246, 'n') + ".wav";
  MakeGoodRender(name, dir_.path());
  const fs::path other = dir_.Write("other.txt", Song(3, 2));
  entries_.insert("other.txt");
  RunResult run = RunProgram(Zorvelin(other, target_.string()));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FindRegions(ReadWav(target_.string())).size(), 3u);
  EXPECT_EQ(Entries(dir_.path()), entries_);
}

// The target's folder moved while the render is made: the render lands in
// the folder where it is now, complete, and nothing else is left anywhere.
TEST_F(GoodRender, AFolderMovedMidRenderGetsTheWholeRenderAndNothingElse) {
  const fs::path from = dir_.path() / "from";
  const fs::path to = dir_.path() / "to";
  fs::create_directory(from);
  MakeGoodRender("out.ogg", from);
  // About a second of Ogg encoding.
  const fs::path song = dir_.Write("medium.txt", Song(100, 1));
  const fs::path reference = dir_.path() / "reference.wav";
  ASSERT_EQ(RunProgram(Zorvelin(song, reference.string())).status, 0);
  StartedProgram run(Zorvelin(song, target_.string()));
  ASSERT_TRUE(WaitFor([&] { return RenderUnderWay(run.pid(), from); }, 10s))
      << "no render under way";
  fs::rename(from, to);
  RunResult result = run.Wait();
  ASSERT_FALSE(RenderUnderWay(run.pid(), to));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(Entries(to), std::set<std::string>{"out.ogg"});
  const Wav rendered = ReadWav((to / "out.ogg").string());
  EXPECT_EQ(rendered.samples.size(), ReadWav(reference.string()).samples.size())
      << "the render is not whole";
}

// A render that cannot be completed never says "Done playing.": one line,
// status 1, and the target as it was.
TEST_F(GoodRender, ARenderThatCannotBeCompletedIsNotDonePlaying) {
  const fs::path long_song = dir_.Write("long.txt", kLongSong);
  {
    SCOPED_TRACE("a file-size limit");
    MakeGoodRender("good.wav", dir_.path());
    entries_ = Entries(dir_.path());
    RunOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "ulimit -f 1000; exec " +
                                   BuiltProgram("zorvelin").string() + " " +
                                   long_song.string()};
    options.environment = {"ZORVELIN_AUDIO=file:" + target_.string()};
    RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos) << run.out;
    ExpectUntouched(dir_.path());
  }
  {
    SCOPED_TRACE("the final rename refused");
    // A folder anyone may write to, where only a file's owner may replace
    // it: the render is made, and may not take the target's place.
    const fs::path shared = dir_.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec |
                                     fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(song_, fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read);
    MakeGoodRender("good.wav", shared);
    // Anyone may write the file itself, so it is not refused at the start.
    fs::permissions(target_,
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::group_write |
                        fs::perms::others_read | fs::perms::others_write);
    if (::geteuid() != 0) {
      GTEST_SKIP() << "running as another user needs root";
    }
    RunOptions options = Zorvelin(song_, target_.string());
    options.unprivileged = true;
    RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot replace"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos) << run.out;
    ExpectUntouched(shared);
  }
}

}  // namespace
}  // namespace zorvelin::testing
