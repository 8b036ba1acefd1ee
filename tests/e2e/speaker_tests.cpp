// ZORVELIN_AUDIO=speaker on the built programs, with a FIFO standing in for
// the kernel's pcspkr device: the test reads the input_events as they
// arrive and checks their tones against the note table and the driver's
// rule, their times against the timer's ticks, the silence on every road
// out (signals, Ctrl-Z, an error report), and the speakers refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_child.h"
#include "run_program.h"
#include "support/sound_file.h"
#include "support/temp_dir.h"

namespace zorvelin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The timer's tick: 2048 periods of its 1193180 Hz clock.
constexpr double kTickSeconds = 2048.0 / 1193180.0;

// The frequency of note n (1 to 84) from the top octave's table, shifted
// down to its octave with rounding half up.
uint32_t NoteHz(int note) {
  constexpr uint32_t kTopOctave[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                       5920, 6272, 6645, 7040, 7459, 7902};
  const int octave = (note - 1) / 12;
  const int shift = 6 - octave;
  const uint32_t top = kTopOctave[(note - 1) % 12];
  return shift == 0 ? top : (top + (1u << (shift - 1))) >> shift;
}

// The SND_TONE value for a timer divisor, by search over every value the
// pcspkr driver takes (21 to 32766 Hz, loading 1193182 / Hz): the nearest
// count, of two equally near the larger, of its Hz the one nearest
// 1193180 / divisor, of two the lower.
int32_t DriverHz(uint32_t divisor) {
  int32_t best = 0;
  int64_t best_key[4] = {INT64_MAX, 0, 0, 0};
  for (int64_t hz = 21; hz <= 32766; ++hz) {
    const int64_t count = 1193182 / hz;
    const int64_t key[4] = {std::llabs(count - divisor),
                            count < divisor ? 1 : 0,
                            std::llabs(hz * divisor - 1193180), hz};
    if (std::lexicographical_compare(key, key + 4, best_key, best_key + 4)) {
      best = static_cast<int32_t>(hz);
      std::copy(key, key + 4, best_key);
    }
  }
  return best;
}

struct Pair {
  int note;  // 1 to 84, or 99 for a rest
  int length;
};

std::string SongOf(const std::vector<Pair>& pairs) {
  std::string song;
  for (const Pair& pair : pairs) {
    song += "note\t" + std::to_string(pair.note) + "\r\n";
    song += "length\t" + std::to_string(pair.length) + "\r\n";
  }
  return song;
}

struct Expected {
  int32_t hz;
  int64_t tick;  // when it is written, from the tune's first tick
};

// The events of a song at tempo 120, normal articulation: a note sounds for
// 7/8 of its units and is silent for the rest, a rest is silent throughout,
// 1.5 ticks to the unit; one event each time the tone changes.
std::vector<Expected> ExpectedEvents(const std::vector<Pair>& pairs) {
  std::vector<Expected> events;
  int32_t sounding = 0;
  int64_t tick = 0;
  auto sound = [&](int32_t hz, int64_t at) {
    if (hz != sounding) {
      events.push_back({hz, at});
      sounding = hz;
    }
  };
  auto ticks = [](int units) { return units + units / 2; };
  for (const Pair& pair : pairs) {
    const int units = 96000 / (120 * pair.length);
    if (pair.note == 99) {
      sound(0, tick);
      tick += ticks(units);
      continue;
    }
    sound(DriverHz(1193180 / NoteHz(pair.note)), tick);
    tick += ticks(7 * units / 8);
    sound(0, tick);
    tick += ticks(units / 8);
  }
  return events;
}

struct ToneEvent {
  int32_t hz;
  // When the program wrote it, by the stamp it put in the event (the same
  // monotonic clock as the test's), and when the test read it. A reader
  // held up on a busy machine reads late; the stamp does not move.
  Clock::time_point written;
  Clock::time_point arrived;
};

// A FIFO in place of the speaker, read by a thread from before the program
// starts until its writer has gone; every event is stamped on arrival.
// ReadNow takes in what the FIFO holds at once, so that a test judges all
// the program has written by then, however late the thread is.
class SpeakerFifo {
 public:
  explicit SpeakerFifo(const TempDir& dir) : path_(dir.path() / "speaker") {
    if (::mkfifo(path_.c_str(), 0600) == 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ >= 0) {
      reader_ = std::thread([this] { Read(); });
    }
  }
  ~SpeakerFifo() {
    stop_ = true;
    if (reader_.joinable()) {
      reader_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  SpeakerFifo(const SpeakerFifo&) = delete;
  SpeakerFifo& operator=(const SpeakerFifo&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string Audio() const {
    return "ZORVELIN_AUDIO=speaker:" + path_.string();
  }

  std::vector<ToneEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Bytes that were not a whole EV_SND / SND_TONE event.
  std::string Malformed() {
    std::lock_guard lock(mutex_);
    return malformed_;
  }
  // Everything written so far, read now; only while the program has the
  // FIFO open.
  std::vector<ToneEvent> ReadNow() {
    std::lock_guard lock(mutex_);
    TakeAvailable();
    return events_;
  }
  // Until `done` holds of the events so far, or `timeout`; whether it held.
  bool WaitFor(const std::function<bool(const std::vector<ToneEvent>&)>& done,
               milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (done(Events())) {
        return true;
      }
      if (Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  bool WaitForClose(milliseconds timeout) {
    return WaitFor([this](const auto&) { return closed_.load(); }, timeout);
  }

 private:
  void Read() {
    while (!stop_) {
      // Before its first writer a FIFO's reader sees no hang-up on Linux:
      // POLLHUP means the program has closed it.
      pollfd poll_fd{fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 20) <= 0) {
        continue;
      }
      std::lock_guard lock(mutex_);
      if (!TakeAvailable() || (poll_fd.revents & POLLHUP) != 0) {
        // What is left after the writer has gone was all read above.
        TakeAvailable();
        if (!pending_.empty()) {
          malformed_ += std::to_string(pending_.size()) + " bytes left over";
        }
        closed_ = true;
        return;
      }
    }
  }
  // Reads until the FIFO is empty, with the mutex held; false at its end
  // (no writer any more).
  bool TakeAvailable() {
    for (;;) {
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      const auto now = Clock::now();
      if (got == 0) {
        return false;
      }
      if (got < 0) {
        return errno == EAGAIN || errno == EINTR;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
      while (pending_.size() >= sizeof(input_event)) {
        input_event event{};
        std::memcpy(&event, pending_.data(), sizeof event);
        if (event.type != EV_SND || event.code != SND_TONE) {
          malformed_ += "type " + std::to_string(event.type) + " code " +
                        std::to_string(event.code) + "; ";
        }
        const auto written = Clock::time_point(
            std::chrono::seconds(event.input_event_sec) +
            std::chrono::microseconds(event.input_event_usec));
        events_.push_back({event.value, written, now});
        pending_.erase(0, sizeof event);
      }
    }
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::string pending_;
  std::vector<ToneEvent> events_;
  std::string malformed_;
};

std::vector<int32_t> TonesOf(const std::vector<ToneEvent>& events) {
  std::vector<int32_t> tones;
  for (const ToneEvent& event : events) {
    tones.push_back(event.hz);
  }
  return tones;
}

std::string Listed(const std::vector<int32_t>& tones) {
  std::string text;
  for (int32_t hz : tones) {
    text += std::to_string(hz) + " ";
  }
  return text;
}

// Each event's tone and when it was written, in ms from the first.
std::string Timed(const std::vector<ToneEvent>& events) {
  std::string text;
  for (const ToneEvent& event : events) {
    const double ms = std::chrono::duration<double, std::milli>(
                          event.written - events.front().written)
                          .count();
    text +=
        std::to_string(event.hz) + "@" + std::to_string(std::lround(ms)) + " ";
  }
  return text;
}

// The events' times against their ticks, by the stamps the program wrote
// (the test's reader may be held up; they are not). The clock keeps
// absolute deadlines, so a late wake-up on a busy machine delays an event
// or a few and the clock is back on its grid after them, while a wrong
// clock (a wrong rate, or deadlines counted from the last late tick) takes
// every event from some point on off the grid, late or early. The offsets
// are measured from the least late event; an event within 2 ms of it is on
// the grid. A right clock keeps at least half its events there, one of the
// first three and one of the last three among them: a clock that is slow
// or shifted leaves the last ones off it, one that is fast the first ones.
// The sanitizers slow every thread several times over, and on a machine
// busy with the other tests their own bookkeeping holds a thread up for
// milliseconds at a time: the clock's timing is judged in the plain build,
// which runs the same clock code.
void ExpectOnTime(const std::vector<ToneEvent>& events,
                  const std::vector<Expected>& expected) {
  ASSERT_EQ(events.size(), expected.size());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return;
#endif
  std::vector<double> offset_ms;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const double at_ms = std::chrono::duration<double, std::milli>(
                             events[i].written - events[0].written)
                             .count();
    const double due_ms =
        static_cast<double>(expected[i].tick - expected[0].tick) *
        kTickSeconds * 1000;
    offset_ms.push_back(at_ms - due_ms);
  }
  const double base = *std::min_element(offset_ms.begin(), offset_ms.end());
  constexpr double kOnGridMs = 2.0;
  std::vector<bool> on_grid;
  std::string lateness_ms;
  double latest_ms = 0;
  for (double offset : offset_ms) {
    on_grid.push_back(offset - base <= kOnGridMs);
    latest_ms = std::max(latest_ms, offset - base);
    lateness_ms += std::to_string(offset - base) + " ";
  }
  const auto count = static_cast<std::size_t>(
      std::count(on_grid.begin(), on_grid.end(), true));
  const std::size_t ends = std::min<std::size_t>(3, on_grid.size());
  const bool first_on = std::find(on_grid.begin(), on_grid.begin() + ends,
                                  true) != on_grid.begin() + ends;
  const bool last_on =
      std::find(on_grid.end() - ends, on_grid.end(), true) != on_grid.end();
  SCOPED_TRACE("each event's lateness in ms: " + lateness_ms);
  EXPECT_GE(2 * count, on_grid.size())
      << "only " << count << " events on the clock's grid: the clock is wrong";
  EXPECT_TRUE(first_on) << "the first events are all late against the last "
                           "ones: the clock runs fast";
  EXPECT_TRUE(last_on) << "the last events are all late: the clock runs slow "
                          "or its deadlines moved";
  ::testing::Test::RecordProperty("late_events",
                                  static_cast<int>(on_grid.size() - count));
  ::testing::Test::RecordProperty("latest_us",
                                  static_cast<int>(latest_ms * 1000));
}

constexpr milliseconds kTuneTimeout{30000};

TEST(SpeakerPlay, TonesAndTimesOfASong) {
  TempDir dir;
  SpeakerFifo fifo(dir);
  ASSERT_TRUE(fifo.ok());
  // Notes across the range, a rest, a note twice in a row; quarter notes,
  // whose onsets are 262 + 37 = 299 ticks apart, and one quarter rest of
  // 300 ticks.
  const std::vector<Pair> pairs = {{34, 4}, {37, 4}, {99, 4}, {1, 4},  {5, 4},
                                   {84, 4}, {49, 4}, {25, 4}, {25, 4}, {34, 4}};
  dir.Write("song.txt", SongOf(pairs));
  const RunResult run = RunProgram({.arguments = {"song.txt"},
                                    .environment = {fifo.Audio()},
                                    .directory = dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(2000)));
  EXPECT_EQ(fifo.Malformed(), "");

  std::vector<ToneEvent> events = fifo.Events();
  const std::vector<Expected> expected = ExpectedEvents(pairs);
  std::vector<int32_t> wanted = {0};  // the silence when the speaker opens
  for (const Expected& event : expected) {
    wanted.push_back(event.hz);
  }
  // Worked by hand for the first notes: 440 Hz and 523 Hz load the A's
  // and the C's divisors themselves.
  ASSERT_GE(wanted.size(), 5u);
  EXPECT_EQ(wanted[1], 440);
  EXPECT_EQ(wanted[3], 523);
  ASSERT_EQ(TonesOf(events), wanted) << Listed(TonesOf(events));
  events.erase(events.begin());
  ExpectOnTime(events, expected);
}

// A long song of chromatic quarter notes, 2 a second or so.
std::vector<Pair> Chromatic(int count) {
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    pairs.push_back({25 + i % 12, 4});
  }
  return pairs;
}

struct Program {
  const char* name;
  bool tune;  // zorvelin-tune, else zorvelin with a song file
};

RunOptions OptionsFor(const Program& program, const TempDir& dir,
                      const SpeakerFifo& fifo, const std::vector<Pair>& pairs) {
  RunOptions options{.environment = {fifo.Audio()}, .directory = dir.path()};
  if (program.tune) {
    options.program = BuiltProgram("zorvelin-tune").string();
    options.arguments.push_back("T120L4");
    for (const Pair& pair : pairs) {
      options.arguments.push_back("N" + std::to_string(pair.note));
    }
  } else {
    dir.Write("song.txt", SongOf(pairs));
    options.arguments = {"song.txt"};
  }
  return options;
}

// Until the speaker sounds its `n`th note, then 150 ms into it: the middle
// of its 450 ms.
bool IntoNote(SpeakerFifo& fifo, int n) {
  const bool sounding = fifo.WaitFor(
      [n](const std::vector<ToneEvent>& events) {
        int notes = 0;
        for (const ToneEvent& event : events) {
          notes += event.hz != 0 ? 1 : 0;
        }
        return notes >= n;
      },
      milliseconds(10000));
  std::this_thread::sleep_for(milliseconds(150));
  return sounding;
}

struct EndingCase {
  Program program;
  int signal_number;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.program.name << " " << strsignal(c.signal_number);
}

class SpeakerEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SpeakerEnding, TheLastEventIsSilence) {
  const EndingCase& c = GetParam();
  TempDir dir;
  SpeakerFifo fifo(dir);
  ASSERT_TRUE(fifo.ok());
  StartedProgram program(OptionsFor(c.program, dir, fifo, Chromatic(40)));
  ASSERT_TRUE(IntoNote(fifo, 3));
  ASSERT_EQ(::kill(program.pid(), c.signal_number), 0);
  const auto signalled = Clock::now();
  const RunResult run = program.Wait();
  EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(2000)));
  EXPECT_EQ(fifo.Malformed(), "");
  const std::vector<ToneEvent> events = fifo.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().hz, 0) << Listed(TonesOf(events));
  // The note that was sounding is what the silence ends.
  EXPECT_EQ(events[events.size() - 2].hz, DriverHz(1193180 / NoteHz(25 + 2)))
      << Listed(TonesOf(events));
  EXPECT_LT(events.back().written - signalled, milliseconds(100))
      << Timed(events);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SpeakerEnding,
    ::testing::Values(EndingCase{{"zorvelin", false}, SIGINT},
                      EndingCase{{"zorvelin", false}, SIGTERM},
                      EndingCase{{"zorvelin-tune", true}, SIGINT},
                      EndingCase{{"zorvelin-tune", true}, SIGTERM}));

bool Stopped(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && after_name + 2 < stat.size() &&
         stat[after_name + 2] == 'T';
}

void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

class SpeakerStop : public ::testing::TestWithParam<Program> {};

TEST_P(SpeakerStop, CtrlZSilencesAndTheContinueSoundsTheNoteAgain) {
  TempDir dir;
  SpeakerFifo fifo(dir);
  ASSERT_TRUE(fifo.ok());
  const std::vector<Pair> pairs = Chromatic(5);
  StartedProgram program(OptionsFor(GetParam(), dir, fifo, pairs));
  ASSERT_TRUE(IntoNote(fifo, 2));
  const std::size_t before = fifo.ReadNow().size();
  ASSERT_EQ(::kill(program.pid(), SIGTSTP), 0);
  EXPECT_TRUE(fifo.WaitFor(
      [before](const auto& events) { return events.size() > before; },
      milliseconds(1000)));
  const auto deadline = Clock::now() + milliseconds(2000);
  while (!Stopped(program.pid()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(Stopped(program.pid()));
  std::this_thread::sleep_for(milliseconds(300));
  const std::vector<ToneEvent> stopped = fifo.ReadNow();
  ASSERT_EQ(stopped.size(), before + 1) << Listed(TonesOf(stopped));
  EXPECT_EQ(stopped.back().hz, 0);
  const int32_t second_note = DriverHz(1193180 / NoteHz(26));
  EXPECT_EQ(stopped[before - 1].hz, second_note);

  ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
  const RunResult run = program.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fifo.WaitForClose(milliseconds(2000)));
  const std::vector<ToneEvent> events = fifo.Events();
  ASSERT_GT(events.size(), before + 1);
  // The second note again, then its gap and the other three notes.
  EXPECT_EQ(events[before + 1].hz, second_note) << Listed(TonesOf(events));
  EXPECT_EQ(events.size(), before + 2 + 1 + 2 * 3) << Listed(TonesOf(events));
  EXPECT_EQ(events.back().hz, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpeakerStop,
                         ::testing::Values(Program{"zorvelin", false},
                                           Program{"zorvelin-tune", true}),
                         [](const auto& info) {
                           return std::string(info.param.tune ? "zorvelin_tune"
                                                              : "zorvelin");
                         });

TEST(SpeakerError, SilentBeforeTheKeyPrompt) {
  TempDir dir;
  SpeakerFifo fifo(dir);
  ASSERT_TRUE(fifo.ok());
  // 22 notes fill the queue and start the tune; each later event is queued
  // as one is taken out, so the rest after them is queued as the fourth
  // note begins, and note 85 then raises an illegal function call at once,
  // while that note sounds.
  std::vector<Pair> pairs = Chromatic(22);
  pairs.push_back({99, 4});
  pairs.push_back({85, 4});
  dir.Write("song.txt", SongOf(pairs));
  PtyChild child({"song.txt"}, {fifo.Audio()}, dir.path(), milliseconds(0));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.ReadUntil(
      [](const std::string& out) {
        return out.find("Hit any key to return to system") != std::string::npos;
      },
      kTuneTimeout))
      << child.output();
  const auto prompted = Clock::now();
  EXPECT_NE(child.output().find("Illegal function call"), std::string::npos);
  // The program waits for the key, which never comes. All it wrote before
  // the prompt is in the FIFO by now, though the reader may not have taken
  // it yet: a reader late on a busy machine would see the third note's gap
  // as the last event.
  const std::vector<ToneEvent> events = fifo.ReadNow();
  // The silence as the speaker opens, three notes with their gaps, the
  // fourth note and the stop's silence.
  std::vector<int32_t> wanted = {0};
  for (int note = 25; note <= 28; ++note) {
    wanted.push_back(DriverHz(1193180 / NoteHz(note)));
    wanted.push_back(0);
  }
  ASSERT_EQ(TonesOf(events), wanted) << Timed(events);
  // The fourth note's own gap would have come 262 ticks (449.7 ms) after
  // it: the stop came first, a wake-up and the report after the note began
  // (slower under the sanitizers on a busy machine), and before the prompt.
  const auto sounded =
      events.back().written - events[events.size() - 2].written;
  EXPECT_LT(sounded, milliseconds(300))
      << "the stop came "
      << std::chrono::duration_cast<milliseconds>(sounded).count()
      << " ms after the note began (its gap comes at 449.7 ms): the program "
         "is late to stop: "
      << Timed(events);
  EXPECT_LE(events.back().written, prompted)
      << "the speaker was silenced after the prompt showed";
  EXPECT_EQ(::kill(child.pid(), 0), 0) << "the program no longer waits";
}

struct RefusalCase {
  const char* name;
  std::string target;  // after "speaker", empty for the search
  bool unprivileged;
  const char* fix;  // a piece of the one line
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SpeakerRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything plays, at once, in one line that names the fix.
TEST_P(SpeakerRefusal, OneLineAndStatusOne) {
  RefusalCase c = GetParam();
  TempDir dir;
  // A device node of the user's own making, root's alone: /dev/null's.
  if (c.target == "DEVICE") {
    using std::filesystem::perms;
    std::filesystem::permissions(
        dir.path(), perms::owner_all | perms::group_read | perms::group_exec |
                        perms::others_read | perms::others_exec);
    c.target = (dir.path() / "speaker").string();
    if (::mknod(c.target.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      GTEST_SKIP() << "cannot make a device node here";
    }
  }
  if (c.target.empty() && std::filesystem::exists("/dev/input")) {
    GTEST_SKIP() << "this machine has input devices";
  }
  const std::string audio =
      c.target.empty() ? "speaker" : "speaker:" + c.target;
  for (bool tune : {true, false}) {
    SCOPED_TRACE(tune ? "zorvelin-tune" : "zorvelin");
    RunOptions options{.environment = {"ZORVELIN_AUDIO=" + audio},
                       .directory = dir.path(),
                       .unprivileged = c.unprivileged};
    if (tune) {
      options.program = BuiltProgram("zorvelin-tune").string();
      options.arguments = {"N34"};
    } else {
      dir.Write("song.txt", SongOf({{34, 4}}));
      std::filesystem::permissions(dir.path() / "song.txt",
                                   std::filesystem::perms::all);
      options.arguments = {"song.txt"};
    }
    const RunResult run = RunProgram(options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_LT(run.elapsed, milliseconds(1000));
    const std::string err = WithoutHints(run.err);
    EXPECT_TRUE(
        err.starts_with(std::string(tune ? "zorvelin-tune" : "zorvelin") +
                        ": cannot play on the PC speaker: "))
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(c.fix), std::string::npos) << err;
    if (!c.target.empty()) {
      EXPECT_NE(err.find(c.target), std::string::npos) << err;
    }
    EXPECT_EQ(run.out.find("Done playing."), std::string::npos);
  }
}

// The song file, named as the speaker's file, is left as it was.
TEST(SpeakerRefusal, TheSongFileIsNotTheSpeaker) {
  TempDir dir;
  const std::string song = SongOf({{34, 4}});
  const std::filesystem::path file = dir.Write("song.txt", song);
  const RunResult run =
      RunProgram({.arguments = {"song.txt"},
                  .environment = {"ZORVELIN_AUDIO=speaker:" + file.string()},
                  .directory = dir.path()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(WithoutHints(run.err),
            "zorvelin: cannot play on the PC speaker: " + file.string() +
                " is the song file; name the speaker's event device, another "
                "file or a FIFO\n");
  EXPECT_EQ(ReadFile(file), song);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SpeakerRefusal,
    ::testing::Values(
        RefusalCase{"no_such_path", "/nonexistent/speaker", false,
                    "set ZORVELIN_AUDIO=speaker to find the speaker"},
        RefusalCase{"a_directory", "/tmp", false,
                    "name the speaker's event device"},
        RefusalCase{"dev_zero", "/dev/zero", false, "modprobe pcspkr"},
        RefusalCase{"no_permission", "DEVICE", true,
                    "70-zorvelin-speaker.rules"},
        RefusalCase{"no_speaker_on_this_machine", "", false,
                    "modprobe pcspkr"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stretch of the recording at one pitch.
struct Heard {
  double freq_hz = 0;
  double seconds = 0;
};

// The recording's first channel cut where the wave's period changes. The
// emulated speaker is a square wave: its rising edges (found at the middle
// level, placed between samples) are one period apart, and a new count
// changes the period at once.
std::vector<Heard> HeardTones(const SoundFile& sound) {
  std::vector<double> x;
  for (std::size_t i = 0; i < sound.samples.size();
       i += static_cast<std::size_t>(sound.channels)) {
    x.push_back(sound.samples[i]);
  }
  std::vector<Heard> heard;
  if (x.size() < 2) {
    return heard;
  }
  const auto [low, high] = std::minmax_element(x.begin(), x.end());
  const double middle = (*low + *high) / 2.0;
  std::vector<double> edges;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < middle && x[i] >= middle) {
      edges.push_back(static_cast<double>(i - 1) +
                      (middle - x[i - 1]) / (x[i] - x[i - 1]));
    }
  }
  auto close = [&](const std::vector<double>& run) {
    if (run.size() >= 10) {
      const double period =
          (run.back() - run.front()) / static_cast<double>(run.size() - 1);
      heard.push_back(
          {sound.sample_rate_hz / period,
           (run.back() - run.front() + period) / sound.sample_rate_hz});
    }
  };
  std::vector<double> run;
  for (double edge : edges) {
    if (run.size() >= 3) {
      const double period = edge - run.back();
      const double typical =
          (run.back() - run.front()) / static_cast<double>(run.size() - 1);
      if (std::abs(period - typical) > 0.05 * typical) {
        close(run);
        run.clear();
      }
    }
    run.push_back(edge);
  }
  close(run);
  return heard;
}

// On a real kernel and its speaker: a QEMU guest boots Debian's kernel,
// loads evdev and pcspkr, and runs zorvelin-tune with ZORVELIN_AUDIO=speaker,
// which must find the device itself; QEMU records the emulated speaker,
// only while it sounds, so the notes follow one another in the recording
// without their gaps.
TEST(SpeakerQemu, TheGuestsSpeakerPlaysTheNotes) {
  TempDir dir;
  const std::vector<int> notes = {34, 37, 41, 46, 29};
  RunOptions options{
      .arguments = {std::string(ZORVELIN_SOURCE_DIR) +
                        "/tests/e2e/qemu/speaker_guest.sh",
                    BuiltProgram("zorvelin-tune").string(),
                    std::string(ZORVELIN_BINARY_DIR) + "/qemu-cache",
                    dir.path().string(), "T120", "L4"},
      .program = "/bin/bash"};
  for (int note : notes) {
    options.arguments.push_back("N" + std::to_string(note));
  }
  const RunResult run = RunProgram(options);
  if (run.status == 77) {
    GTEST_SKIP() << run.err;
  }
  ASSERT_EQ(run.status, 0) << run.err << ReadFile(dir.path() / "console.log");
  const std::string console = ReadFile(dir.path() / "console.log");
  EXPECT_NE(console.find("PC Speaker"), std::string::npos) << console;
  EXPECT_NE(console.find("zorvelin-guest: status=0"), std::string::npos)
      << console;
  // Run as user 65534 first, on the speaker's node of mode 0600.
  EXPECT_NE(console.find("zorvelin-guest: unprivileged status=1"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("unprivileged said: zorvelin-tune: cannot play on "
                         "the PC speaker: no permission to write "
                         "/dev/input/event"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("70-zorvelin-speaker.rules"), std::string::npos)
      << console;
  ::testing::Test::RecordProperty("guest_ms",
                                  static_cast<int>(run.elapsed.count()));

  SoundFile sound;
  ASSERT_NO_THROW(sound = ReadSoundFile((dir.path() / "speaker.wav").string()));
  const std::vector<Heard> heard = HeardTones(sound);
  std::string listed;
  for (const Heard& tone : heard) {
    listed += std::to_string(tone.freq_hz) + " Hz " +
              std::to_string(tone.seconds) + " s; ";
  }
  SCOPED_TRACE("heard: " + listed);
  ASSERT_EQ(heard.size(), notes.size());
  // A quarter note's sounding part: 175 units, 262 ticks.
  const double sounding_s = 262 * kTickSeconds;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(notes[i]));
    const int32_t hz = DriverHz(1193180 / NoteHz(notes[i]));
    // The emulated timer runs at the driver's own clock.
    const double pitch_hz = 1193182.0 / (1193182 / hz);
    EXPECT_NEAR(heard[i].freq_hz, pitch_hz, 0.005 * pitch_hz);
    // The emulator records the speaker from its own timers, which a busy
    // host holds up, losing a stretch of a note at times; a note of
    // another length (another articulation or length) is off by 60 ms or
    // more.
    EXPECT_NEAR(heard[i].seconds, sounding_s, 0.045);
  }
}

}  // namespace
}  // namespace zorvelin::testing
