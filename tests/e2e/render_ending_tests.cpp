// How a render ends, as a user meets it on real files: a run that fails
// before a tick was played leaves the target as it was, one that fails
// after replaces it and says so; an ending signal at any moment leaves the
// target as it was with status 128 + N, or the render complete with a line
// that says so, never the target replaced in silence; the render is on the
// disk before it takes the target's place, and an older kernel's linkat
// puts it there as well; links are followed only as the protected-links
// rule allows, to a name of the same kind, and a target the caller may not
// write is refused. A slow disk and an older kernel are a preloaded shim
// (shims/render_shim.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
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

const fs::path kShim = fs::path(ZORVELIN_BINARY_DIR) / "tests/render_shim.so";

// A song of `count` notes of `length`, climbing through an octave, then
// the lines `tail`.
std::string Song(int count, int length, const std::string& tail = "") {
  std::string song;
  for (int i = 0; i < count; ++i) {
    song += "note\t" + std::to_string(25 + i % 12) + "\r\n";
    song += "length\t" + std::to_string(length) + "\r\n";
  }
  return song + tail;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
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

// Adds `setting` to the AddressSanitizer's options of the run (the first
// entry of a name is the one read, so it comes before the test's own).
void AddAsanOption(RunOptions& options, const std::string& setting) {
  for (std::string& entry : options.environment) {
    if (entry.starts_with("ASAN_OPTIONS=")) {
      entry += ":" + setting;
      return;
    }
  }
  const char* given = std::getenv("ASAN_OPTIONS");
  options.environment.insert(
      options.environment.begin(),
      "ASAN_OPTIONS=" + (given != nullptr ? std::string(given) + ":" : "") +
          setting);
}

// The run under strace, whose calls go to `trace`; the leak check does not
// work under ptrace.
void Trace(RunOptions& options, const fs::path& trace,
           const std::string& calls) {
  options.arguments.insert(
      options.arguments.begin(),
      {"-f", "-o", trace.string(), "-e", "trace=" + calls, options.program});
  options.program = "/usr/bin/strace";
  AddAsanOption(options, "detect_leaks=0");
}

// The shim preloaded with `settings`; a sanitizer runtime is told that it
// comes second.
void Preload(RunOptions& options, const std::vector<std::string>& settings) {
  AddAsanOption(options, "verify_asan_link_order=0");
  options.environment.push_back("LD_PRELOAD=" + kShim.string());
  options.environment.insert(options.environment.end(), settings.begin(),
                             settings.end());
}

// -- A failed run ----------------------------------------------------------

// Every run here fails before the tone generator has played a tick: the
// good render stays byte for byte, nothing is left beside it, status 1, and
// the line on standard error says the target is left as it was.
TEST(FailedRender, BeforeAnyTickTheTargetIsLeftAsItWas) {
  TempDir dir;
  const fs::path good_song = dir.Write("good.txt", Song(8, 8));
  struct Case {
    const char* name;
    std::string song;  // for zorvelin; empty: zorvelin-tune `tune`
    std::string tune;
    const char* says;  // in the run's report
  };
  const Case cases[] = {
      {"a refused tune", "", "L8CDEFGABX", "Illegal function call at 10"},
      {"a tune refused at its first command", "", "X", "Illegal function call"},
      {"an error report before the first tick", "n\t85\r\nl\t4\r\n", "",
       "Illegal function call"},
      {"a length of 0 before the queue fills",
       "n\t37\r\nl\t4\r\nn\t37\r\nl\t0\r\n", "", "Illegal function call"},
      // 3000 pairs are read; the value list and the player's copy of it
      // do not both fit.
      {"out of string space", Repeat("n\t37\r\nl\t64\r\n", 3000), "",
       "Out of string space"},
  };
  for (const char* extension :
       {"wav", "flac", "ogg", "mid", "svg", "json", "grub", "html"}) {
    const fs::path target = dir.path() / ("good." + std::string(extension));
    ASSERT_EQ(RunProgram(Zorvelin(good_song, target.string())).status, 0);
    const std::string good = ReadFile(target);
    const std::set<std::string> entries = Entries(dir.path());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " to ." + extension);
      const fs::path song = dir.Write("failing.txt", c.song);
      RunResult run =
          RunProgram(c.song.empty() ? Tune(c.tune, target.string())
                                    : Zorvelin(song, target.string()));
      EXPECT_EQ(run.status, 1);
      EXPECT_NE((run.out + run.err).find(c.says), std::string::npos)
          << run.out << run.err;
      const std::string program =
          c.song.empty() ? "zorvelin-tune: " : "zorvelin: ";
      EXPECT_NE(run.err.find(program + "nothing was played, so " +
                             target.string() + " is left as it was\n"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(ReadFile(target) == good) << "the good render was replaced";
      fs::remove(song);
      EXPECT_EQ(Entries(dir.path()), entries) << "a file was left behind";
    }
  }
}

// After sound the target holds what was heard, as a valid file, and the
// line says that it was replaced.
TEST(FailedRender, AfterSoundTheTargetIsReplacedAndTheLineSaysSo) {
  TempDir dir;
  const fs::path good_song = dir.Write("good.txt", Song(8, 8));
  const fs::path failing =
      dir.Write("failing.txt", Song(40, 8, "note\t85\r\nlength\t8\r\n"));
  // 40 notes fill the queue, so the generator plays before the error.
  const std::string tune = Repeat("L8CDEFGAB", 6) + "X";
  for (const char* extension :
       {"wav", "flac", "ogg", "mid", "svg", "json", "grub", "html"}) {
    const fs::path target = dir.path() / ("good." + std::string(extension));
    for (bool use_tune : {false, true}) {
      SCOPED_TRACE(std::string(use_tune ? "zorvelin-tune" : "zorvelin") +
                   " to ." + extension);
      ASSERT_EQ(RunProgram(Zorvelin(good_song, target.string())).status, 0);
      const std::string good = ReadFile(target);
      RunResult run = RunProgram(use_tune ? Tune(tune, target.string())
                                          : Zorvelin(failing, target.string()));
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find((use_tune ? "zorvelin-tune: " : "zorvelin: ") +
                             target.string() +
                             " was replaced by what was played before the "
                             "run failed\n"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(ReadFile(target) == good) << "the render is not in place";
      if (std::string(extension) == "wav") {
        EXPECT_GE(FindRegions(ReadWav(target.string())).size(), 20u);
      }
    }
  }
}

// -- The commit point --------------------------------------------------------

// What one signalled run left: the target as it was with status 128 + N
// and no line about it, or the complete render with a line that says so.
void ExpectOneOfTheTwoEnds(const RunResult& run, int signal_number,
                           const fs::path& target, const std::string& old,
                           const std::string& complete) {
  const std::string now = ReadFile(target);
  const std::string line = "zorvelin-tune: " + target.string() +
                           " is complete; ended by signal " +
                           std::to_string(signal_number) + "\n";
  const bool said = run.err.find(line) != std::string::npos;
  if (now == old) {
    EXPECT_EQ(run.status, 128 + signal_number) << run.err;
    EXPECT_FALSE(said) << "the line says complete, the file is the old one";
  } else {
    EXPECT_TRUE(now == complete) << "the target is neither the old file nor "
                                    "the complete render ("
                                 << now.size() << " bytes)";
    EXPECT_TRUE(said || run.status == 0)
        << "status " << run.status
        << " and the target replaced in silence: " << run.err;
  }
}

// A render and its complete form, made by the program itself; the old
// file is a shorter render.
class SignalledRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram(Tune("T120L8CDE", target_.string())).status, 0);
    old_ = ReadFile(target_);
    ASSERT_EQ(RunProgram(Tune(kTune, complete_path_.string())).status, 0);
    complete_ = ReadFile(complete_path_);
    entries_ = Entries(dir_.path());
  }

  // Renders kTune to the target with the shim set to `settings`, sends
  // `signal_number` once `marker` appears, and returns what the run did.
  RunResult SignalAt(const std::string& setting, int signal_number) {
    fs::remove(marker_);
    RunOptions options = Tune(kTune, target_.string());
    Preload(options, {setting + "=" + marker_.string()});
    StartedProgram run(options);
    const bool reached = WaitFor([&] { return fs::exists(marker_); }, 20s);
    EXPECT_TRUE(reached) << "the run never came to " << setting;
    ::kill(run.pid(), signal_number);
    return run.Wait();
  }

  // About 40 s of tune: a WAV of 3.8 MB, made in a few tens of ms.
  static constexpr const char* kTune = "T60L1CDEFGABCDEF";
  TempDir dir_;
  fs::path target_ = dir_.path() / "out.wav";
  fs::path complete_path_ = dir_.path() / "complete.wav";
  fs::path marker_ = dir_.path() / "marker";
  std::string old_;
  std::string complete_;
  std::set<std::string> entries_;
};

// A signal while the render is flushed to the disk (the shim makes the
// flush take 2 s) abandons it at once: the target as it was, 128 + N.
TEST_F(SignalledRender, DuringTheFlushTheTargetIsLeftAsItWas) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    const auto start = std::chrono::steady_clock::now();
    RunResult run = SignalAt("ZORVELIN_SHIM_SLOW_FSYNC", signal_number);
    EXPECT_EQ(run.status, 128 + signal_number) << run.err;
    EXPECT_TRUE(ReadFile(target_) == old_) << "the target was replaced";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms)
        << "the signal waited for the flush";
    fs::remove(marker_);
    EXPECT_EQ(Entries(dir_.path()), entries_) << "a file was left behind";
    ExpectOneOfTheTwoEnds(run, signal_number, target_, old_, complete_);
  }
}

// A signal just after the render took the target's place (the shim holds
// the link or rename's return 2 s) finds it complete, and says so.
TEST_F(SignalledRender, AfterTheCommitTheRunSaysTheFileIsComplete) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    // A new target is linked in; an existing one is replaced by a rename.
    const bool fresh = signal_number == SIGINT || signal_number == SIGHUP;
    fs::remove(target_);
    if (!fresh) {
      std::ofstream(target_, std::ios::binary) << old_;
    }
    RunResult run = SignalAt("ZORVELIN_SHIM_SLOW_COMMIT", signal_number);
    EXPECT_EQ(run.status, 128 + signal_number) << run.err;
    EXPECT_TRUE(ReadFile(target_) == complete_) << "the render is not whole";
    EXPECT_EQ(run.err, "zorvelin-tune: " + target_.string() +
                           " is complete; ended by signal " +
                           std::to_string(signal_number) + "\n");
    fs::remove(marker_);
    EXPECT_EQ(Entries(dir_.path()), entries_) << "a file was left behind";
  }
}

// Signals at random moments of whole runs, the new target and an existing
// one, both programs: each ends in one of the two states. (The long loop on
// a real disk is bench/render_signal_loop.sh.)
TEST_F(SignalledRender, AtRandomMomentsEveryRunEndsInOneOfTheTwoStates) {
  std::mt19937 random(std::random_device{}());
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // How long a whole run takes here, to aim within it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(Tune(kTune, target_.string())).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 5 / 4);
  int kept = 0;
  int complete = 0;
  for (int i = 0; i < 24; ++i) {
    const int signal_number = signals[i % 4];
    const bool fresh = i % 3 == 0;
    SCOPED_TRACE("run " + std::to_string(i) + ", " + strsignal(signal_number) +
                 (fresh ? ", a new target" : ""));
    fs::remove(target_);
    if (!fresh) {
      std::ofstream(target_, std::ios::binary) << old_;
    }
    StartedProgram run(Tune(kTune, target_.string()));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(run.pid(), signal_number);
    RunResult result = run.Wait();
    if (fresh && !fs::exists(target_)) {
      EXPECT_EQ(result.status, 128 + signal_number);
      ++kept;
      continue;
    }
    ASSERT_TRUE(fs::exists(target_));
    ExpectOneOfTheTwoEnds(result, signal_number, target_,
                          fresh ? std::string("\x01") : old_, complete_);
    (ReadFile(target_) == complete_ ? complete : kept) += 1;
  }
  fs::remove(target_);
  std::ofstream(target_, std::ios::binary) << old_;
  EXPECT_EQ(Entries(dir_.path()), entries_) << "a file was left behind";
  std::cout << kept << " runs left the target, " << complete
            << " completed it\n";
}

// -- On the disk, then in place ---------------------------------------------

// The system calls of one render: the flush of the new file comes before
// the link or rename that puts it in place, each for a new target and an
// existing one.
TEST(RenderCommit, TheRenderIsOnTheDiskBeforeItTakesTheTargetsPlace) {
  TempDir dir;
  const fs::path trace = dir.path() / "trace";
  for (const char* name : {"out.wav", "out.json"}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(name) + (existing ? " over a file" : " new"));
      const fs::path target = dir.path() / name;
      fs::remove(target);
      if (existing) {
        std::ofstream(target) << "old";
      }
      RunOptions options = Tune("L8CDE", target.string());
      Trace(options, trace, "fsync,fdatasync,linkat,renameat,renameat2");
      RunResult run = RunProgram(options);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string calls = ReadFile(trace);
      // "fsync(5) = 0", then "linkat(5, "", 3, "out.wav", AT_EMPTY_PATH)"
      // or a link under a hidden name and its rename to the target.
      std::smatch flushed;
      ASSERT_TRUE(std::regex_search(
          calls, flushed, std::regex(R"((fsync|fdatasync)\((\d+)\) += 0)")))
          << "the render is never flushed:\n"
          << calls;
      const std::regex commit(
          existing
              ? "renameat2?\\([^\\n]*\"" + std::string(name) + "\"[^\\n]*= 0"
              : "linkat\\([^\\n]*\"" + std::string(name) + "\"[^\\n]*= 0");
      std::smatch placed;
      ASSERT_TRUE(std::regex_search(calls, placed, commit)) << "no commit:\n"
                                                            << calls;
      EXPECT_LT(flushed.position(0), placed.position(0))
          << "put in place before it is on the disk:\n"
          << calls;
      EXPECT_EQ(ReadFile(target).substr(0, 1), name[4] == 'w' ? "R" : "{");
    }
  }
}

// An older kernel refuses linkat with AT_EMPTY_PATH to a caller without
// CAP_DAC_READ_SEARCH; the descriptor's entry in /proc is linked instead,
// following the link to the file. The render lands whole all the same, new
// or over a file, and the trace shows that road was taken.
TEST(RenderCommit, TheProcFallbackOfAnOlderKernelPutsTheRenderInPlace) {
  TempDir dir;
  const fs::path reference = dir.path() / "reference.wav";
  ASSERT_EQ(RunProgram(Tune("L8CDEFG", reference.string())).status, 0);
  const fs::path trace = dir.path() / "trace";
  for (const char* name : {"new.wav", "old.wav", "new.svg"}) {
    SCOPED_TRACE(name);
    const fs::path target = dir.path() / name;
    if (std::string(name) == "old.wav") {
      std::ofstream(target) << "old";
    }
    RunOptions options = Tune("L8CDEFG", target.string());
    Trace(options, trace, "linkat");
    Preload(options, {"ZORVELIN_SHIM_NO_EMPTY_PATH=1"});
    RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(ReadFile(trace).find("\"/proc/self/fd/"), std::string::npos)
        << ReadFile(trace);
    if (std::string(name).ends_with(".wav")) {
      EXPECT_TRUE(ReadFile(target) == ReadFile(reference))
          << "the render is not the one made without the shim";
    } else {
      EXPECT_NE(ReadFile(target).find("</svg>"), std::string::npos);
    }
  }
  EXPECT_EQ(Entries(dir.path()),
            (std::set<std::string>{"new.svg", "new.wav", "old.wav",
                                   "reference.wav", "trace"}));
}

// -- Links and permissions ----------------------------------------------------

uid_t Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

// Links as the kernel's protected-links rule follows them, applied by the
// program itself: this machine's own setting is not changed, and whatever
// it is the rule holds. Each case renders to `link`; `followed` says
// whether the file it leads to is replaced (else the run is refused and
// nothing changes).
TEST(RenderLinks, FollowedOnlyWhereTheProtectedLinksRuleFollowsThem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making links of another user needs root";
  }
  TempDir dir;
  // A shared folder as /tmp is: sticky, anyone may write, owned by root; and
  // one owned by another user.
  const fs::path shared = dir.path() / "shared";
  const fs::path theirs = dir.path() / "theirs";
  for (const fs::path& folder : {shared, theirs}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  }
  ASSERT_EQ(::chown(theirs.c_str(), Nobody(), Nobody()), 0);
  const fs::path secret = dir.Write("secret.wav", "root's own");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path notes = dir.Write("notes.txt", "my thesis\n");
  struct Case {
    const char* name;
    fs::path link;
    fs::path to;
    uid_t owner;
    bool followed;
    std::string says;
  };
  const Case cases[] = {
      {"another user's link in a shared folder", shared / "a.wav", secret,
       Nobody(), false, "a link of another user's in a shared folder"},
      {"the caller's own link in a shared folder", shared / "b.wav", secret, 0,
       true, ""},
      {"the folder owner's link in their shared folder", theirs / "c.wav",
       secret, Nobody(), true, ""},
      {"another user's link on the way to the target",
       shared / "folder" / "d.wav", dir.path() / "d.wav", Nobody(), false,
       "a link of another user's in a shared folder"},
      {"a link to a text", dir.path() / "v.wav", notes, 0, false,
       "it leads to " + notes.string() + ", whose name does not end in .wav"},
      {"a link to a file of another kind", dir.path() / "w.wav",
       dir.path() / "picture.svg", 0, false,
       ", whose name does not end in .wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool on_the_way = c.link.parent_path().filename() == "folder";
    const fs::path made = on_the_way ? c.link.parent_path() : c.link;
    fs::create_symlink(on_the_way ? dir.path() : c.to, made);
    ASSERT_EQ(::lchown(made.c_str(), c.owner, c.owner), 0);
    const std::string before = fs::exists(c.to) ? ReadFile(c.to) : "";
    RunResult run = RunProgram(Tune("L8CDE", c.link.string()));
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(c.to).substr(0, 4), "RIFF");
      EXPECT_TRUE(fs::is_symlink(made));
      std::ofstream(c.to) << before;  // the next case's file as it was
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind(
                    "zorvelin-tune: cannot render to " + c.link.string(), 0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_TRUE((fs::exists(c.to) ? ReadFile(c.to) : "") == before)
          << "the file the link leads to was changed";
      EXPECT_TRUE(fs::is_symlink(made));
      EXPECT_LT(run.elapsed, 1s) << "the tune was played first";
    }
  }
}

// A target the caller may not write is refused at once, as the shell's `>`
// refuses it, even in a folder where the rename would be allowed; one that
// the caller may write is replaced.
TEST(RenderLinks, ATargetTheCallerMayNotWriteIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // anyone may make files here
  struct Case {
    const char* name;
    fs::perms mode;
    bool replaced;
  };
  const Case cases[] = {
      {"read-only.wav",
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
       false},
      {"owner-only.json", fs::perms::owner_read | fs::perms::owner_write,
       false},
      {"shared.wav", fs::perms::all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.Write(c.name, "root's file");
    fs::permissions(target, c.mode);
    RunOptions options = Tune("L8CDE", target.string());
    options.unprivileged = true;
    // The shell's own answer, as the same user.
    RunResult shell =
        RunProgram({.arguments = {"-c", ": > '" + target.string() + "'"},
                    .program = "/bin/sh",
                    .unprivileged = true});
    fs::permissions(target, fs::perms::all);
    std::ofstream(target) << "root's file";
    fs::permissions(target, c.mode);
    RunResult run = RunProgram(options);
    if (c.replaced) {
      EXPECT_EQ(shell.status, 0);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(ReadFile(target), "root's file");
    } else {
      EXPECT_NE(shell.err.find("Permission denied"), std::string::npos)
          << shell.err;
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "zorvelin-tune: cannot render to " + target.string() +
                             " (Permission denied)\n");
      EXPECT_EQ(ReadFile(target), "root's file");
      EXPECT_LT(run.elapsed, 1s) << "the tune was played first";
    }
  }
}

}  // namespace
}  // namespace zorvelin::testing
