#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "sound/ports.h"
#include "sound/speaker_synth.h"
#include "sound/tone_generator.h"
#include "support/raises.h"
#include "support/simulated_timer.h"
#include "support/tone_generator_peer.h"

// The queue block is the generator's one allocation; the test can make the
// next one fail, as a full memory would.
namespace {
bool refuse_next_array_allocation = false;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_next_array_allocation) {
    refuse_next_array_allocation = false;
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace zorvelin {
namespace {

// A speaker that only records, on a simulated timer: the test delivers every
// tick itself (or a wait runs them), so each step of the generator can be
// looked at.
class RecordingPorts final : public SpeakerPort {
 public:
  struct DivisorWrite {
    uint64_t tick;  // which tick of the generator wrote it, from 0
    uint16_t divisor;
    friend bool operator==(const DivisorWrite&, const DivisorWrite&) = default;
  };

  void SetGate(bool on) override {
    gate = on;
    (on ? gate_ons : gate_offs).push_back(timer.ticks);
  }
  void SetSquareWaveMode() override { ++square_wave_modes; }
  void SetDivisor(uint16_t divisor) override {
    divisor_writes.push_back({timer.ticks, divisor});
  }

  void Tick() { timer.Tick(); }
  void Ticks(int count) { timer.Ticks(count); }
  bool installed() const { return timer.installed(); }

  testing::SimulatedTimer timer;
  bool gate = false;
  int square_wave_modes = 0;
  std::vector<uint64_t> gate_ons, gate_offs;
  std::vector<DivisorWrite> divisor_writes;
};

// The event stored at byte `offset` of the ring, read back byte by byte.
NoteEvent StoredAt(const ToneGenerator& generator, uint16_t offset) {
  auto block = ToneGeneratorTestPeer(generator).queue_block();
  auto byte = [&](int i) {
    return block[(offset + i) % ToneGenerator::kRingBytes];
  };
  return NoteEvent{byte(0), static_cast<uint16_t>(byte(1) | byte(2) << 8),
                   static_cast<uint16_t>(byte(3) | byte(4) << 8)};
}

class ToneGeneratorTest : public ::testing::Test {
 protected:
  RecordingPorts ports_;
  ToneGenerator generator_{ports_, ports_.timer};

  // A counted event of `units` at `frequency_hz`, which must be accepted.
  void Queue(uint8_t kind, uint16_t frequency_hz, uint16_t units) {
    ASSERT_EQ(generator_.QueueTone(kind, frequency_hz, units),
              QueueResult::kAccepted);
  }
};

TEST_F(ToneGeneratorTest, StartsAtRestWithTimerAndSpeakerPutBack) {
  EXPECT_FALSE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).remaining_ticks(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).clock_divider(), 8);
  EXPECT_EQ(ports_.timer.removal_calls, 1);
  EXPECT_EQ(ports_.gate_offs.size(), 1u);
  EXPECT_FALSE(ports_.gate);
}

TEST(ToneGeneratorStart, NoMemoryForTheQueueBlockIsError7) {
  RecordingPorts ports;
  refuse_next_array_allocation = true;
  EXPECT_RAISES([&] { ToneGenerator generator(ports, ports.timer); },
                error::kOutOfMemory);
  refuse_next_array_allocation = false;
  // Raised before the ports were touched.
  EXPECT_EQ(ports.timer.removal_calls, 0);
  EXPECT_TRUE(ports.gate_offs.empty());
}

TEST_F(ToneGeneratorTest, StoresEachEventInFiveBytesLowByteFirst) {
  Queue(1, 523, 87);  // 130 ticks, divisor 2281 = 0x08E9
  Queue(0, 0, 200);   // 300 ticks = 0x012C, divisor 18
  auto block = ToneGeneratorTestPeer(generator_).queue_block();
  const std::array<uint8_t, 10> expected = {1, 130,  0,    0xE9, 0x08,
                                            0, 0x2C, 0x01, 18,   0};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(block[i], expected[i]);
  }
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 10);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).write_offset(), 10);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(),
            1);  // the gap is not counted
}

TEST_F(ToneGeneratorTest, QueueToneTurnsFrequencyAndUnitsIntoTheEvent) {
  struct Case {
    const char* name;
    uint8_t kind;
    uint16_t frequency_hz;
    uint16_t units;
    QueueResult result;
    NoteEvent stored;  // when accepted
  };
  using enum QueueResult;
  const Case cases[] = {
      {"note 37 at 523 Hz", 1, 523, 87, kAccepted, {1, 130, 2281}},
      {"silence", 1, 0, 200, kAccepted, {1, 300, 18}},
      {"lowest frequency", 1, 37, 1, kAccepted, {1, 1, 32248}},
      {"highest frequency", 1, 32767, 1, kAccepted, {1, 1, 36}},
      {"note 84", 1, 7902, 2, kAccepted, {1, 3, 150}},
      {"a gap is always silent", 0, 440, 12, kAccepted, {0, 18, 18}},
      {"gap of rejected pitch", 0, 20, 12, kAccepted, {0, 18, 18}},
      {"0 units", 1, 440, 0, kAccepted, {1, 0, 2711}},
      {"ticks below the limit", 1, 440, 43689, kAccepted, {1, 65533, 2711}},
      {"ticks reach the limit", 1, 440, 43690, kAccepted, {1, 65535, 2711}},
      {"ticks saturate", 1, 440, 43691, kAccepted, {1, 65535, 2711}},
      {"longest units", 1, 440, 65535, kAccepted, {1, 65535, 2711}},
      {"36 Hz", 1, 36, 100, kRejected, {}},
      {"1 Hz", 1, 1, 100, kRejected, {}},
      {"32768 Hz, negative", 1, 32768, 100, kRejected, {}},
      {"65535 Hz, negative", 1, 65535, 100, kRejected, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPorts ports;
    ToneGenerator generator(ports, ports.timer);
    // Something queued before, so that "nothing changes" is visible.
    ASSERT_EQ(generator.QueueTone(1, 1000, 10), QueueResult::kAccepted);
    const auto before = ToneGeneratorTestPeer(generator).queue_block();
    const std::vector<uint8_t> bytes_before(before.begin(), before.end());

    EXPECT_EQ(generator.QueueTone(c.kind, c.frequency_hz, c.units), c.result);
    if (c.result == QueueResult::kAccepted) {
      EXPECT_EQ(StoredAt(generator, 5), c.stored);
      EXPECT_EQ(ToneGeneratorTestPeer(generator).byte_count(), 10);
      EXPECT_EQ(ToneGeneratorTestPeer(generator).waiting_notes(),
                1 + c.stored.kind);
    } else {
      auto after = ToneGeneratorTestPeer(generator).queue_block();
      EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), bytes_before);
      EXPECT_EQ(ToneGeneratorTestPeer(generator).byte_count(), 5);
      EXPECT_EQ(ToneGeneratorTestPeer(generator).write_offset(), 5);
      EXPECT_EQ(ToneGeneratorTestPeer(generator).waiting_notes(), 1);
    }
  }
}

TEST_F(ToneGeneratorTest, The39thEventFindsTheQueueFullWhile38Wait) {
  for (int i = 0; i < 38; ++i) {
    SCOPED_TRACE(i);
    Queue(1, 440, 10);
  }
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 190);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(), 38);
  EXPECT_EQ(generator_.QueueTone(1, 440, 10), QueueResult::kFull);
  EXPECT_EQ(generator_.QueueTone(0, 0, 10), QueueResult::kFull);
  // Room is tested first: a pitch it would reject still finds it full.
  EXPECT_EQ(generator_.QueueTone(1, 20, 10), QueueResult::kFull);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 190);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(), 38);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).write_offset(), 190);

  // One event taken leaves room for exactly one more.
  generator_.StartSound();
  ports_.Tick();
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 185);
  Queue(1, 440, 10);
  EXPECT_EQ(generator_.QueueTone(1, 440, 10), QueueResult::kFull);
}

TEST_F(ToneGeneratorTest, EachEventLastsExactlyItsTicks) {
  // units -> ticks: 0 -> 0 (one tick, as 1), 1 -> 1, 2 -> 3, 5 -> 7, 33 -> 49
  struct Event {
    uint8_t kind;
    uint16_t frequency_hz, units;
    uint16_t divisor;
    uint64_t sounding_ticks;
  };
  const Event events[] = {
      {1, 1000, 1, 1193, 1}, {0, 0, 2, 18, 3},     {1, 2000, 5, 596, 7},
      {1, 0, 33, 18, 49},    {1, 3000, 0, 397, 1}, {1, 4000, 1, 298, 1},
  };
  for (const Event& e : events) {
    Queue(e.kind, e.frequency_hz, e.units);
  }
  EXPECT_TRUE(ports_.divisor_writes.empty());
  generator_.StartSound();
  EXPECT_TRUE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_EQ(ports_.timer.installs, std::vector<uint64_t>{0});
  EXPECT_EQ(ports_.square_wave_modes, 1);
  EXPECT_TRUE(ports_.gate);
  // Channel 2 gets its first count only at the first tick.
  EXPECT_TRUE(ports_.divisor_writes.empty());

  std::vector<RecordingPorts::DivisorWrite> expected;
  uint64_t start = 0;
  for (const Event& e : events) {
    expected.push_back({start, e.divisor});
    start += e.sounding_ticks;
  }
  ports_.Ticks(static_cast<int>(start));
  EXPECT_EQ(ports_.divisor_writes, expected);
  EXPECT_TRUE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).remaining_ticks(),
            1);  // the last event's last tick

  // The next tick finds the queue empty: gate off, timer given back.
  ports_.Tick();
  EXPECT_FALSE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_FALSE(ports_.installed());
  EXPECT_FALSE(ports_.gate);
  EXPECT_EQ(ports_.timer.removals, std::vector<uint64_t>{start});
  EXPECT_EQ(ports_.gate_offs.back(), start);
  EXPECT_EQ(ports_.gate_ons, std::vector<uint64_t>{0});  // once per start
  EXPECT_EQ(ports_.divisor_writes.size(), expected.size());
}

// The ticks a real-time clock may leave to run late: every one the handler
// calls quiet must change no more than the counts, so that nothing anyone
// looks at differs from ticks run on time. Ticks are run by the test itself,
// each looked at before and after.
TEST_F(ToneGeneratorTest, QuietTicksChangeNothingButTheCounts) {
  // Notes of 1, 1, 3, 4, 7, 49 and 300 ticks, a gap of 3 and a rest of
  // 65535: events of every length the counting can meet, across many passes
  // of the divider.
  for (uint16_t units : {1, 0, 2, 3, 5, 33, 200}) {
    Queue(1, 440, units);
  }
  Queue(0, 0, 2);
  Queue(1, 0, 43690);
  generator_.StartSound();
  const ToneGeneratorTestPeer peer(generator_);
  struct Seen {
    size_t divisor_writes, gate_changes, pass_ons;
    bool running, pending;
    uint16_t bytes, waiting;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [&] {
    return Seen{ports_.divisor_writes.size(),
                ports_.gate_ons.size() + ports_.gate_offs.size(),
                ports_.timer.pass_ons.size(),
                peer.running(),
                generator_.SoundPending(),
                peer.byte_count(),
                peer.waiting_notes()};
  };
  uint64_t quiet_total = 0;
  uint64_t ticks = 0;
  while (ports_.installed()) {
    TickHandler* handler = ports_.timer.handler();
    ports_.timer.DisableInterrupts();
    const uint32_t quiet = handler->QuietTicks();
    const Seen before = seen();
    const uint16_t remaining = peer.remaining_ticks();
    for (uint32_t i = 0; i < quiet; ++i) {
      SCOPED_TRACE(ticks + i);
      EXPECT_FALSE(handler->OnTick());
      EXPECT_EQ(seen(), before);
      EXPECT_EQ(peer.remaining_ticks(), remaining - i - 1);
    }
    // The tick after them is an ordinary one.
    handler->OnTick();
    ++ports_.timer.ticks;
    ports_.timer.EnableInterrupts();
    quiet_total += quiet;
    ticks += quiet + 1;
  }
  // Every tick ran, the one that found the queue empty last; the long
  // events are nearly all quiet, but for the last two ticks of each and the
  // passes of the divider (1 tick in 32).
  EXPECT_EQ(ticks, 1u + 1 + 3 + 4 + 7 + 49 + 300 + 3 + 65535 + 1);
  EXPECT_GT(quiet_total, 65535u * 30 / 32);
}

TEST_F(ToneGeneratorTest,
       ClockDividerPassesOnFirstTickThenEvery32ndAcrossRuns) {
  // Three runs of 10, 45 and 70 generator ticks (events plus the stopping
  // tick), with time passing between them that the generator does not see.
  for (uint16_t units : {6, 29, 46}) {  // 9, 43, 69 ticks
    Queue(1, 440, units);
    generator_.StartSound();
    while (ToneGeneratorTestPeer(generator_).running()) {
      ports_.Tick();
    }
    ports_.Tick();  // the system's own ticks between runs
  }
  EXPECT_EQ(ports_.timer.ticks, 9u + 1 + 43 + 1 + 69 + 1);
  std::vector<uint64_t> expected;
  for (uint64_t tick = 0; tick < ports_.timer.ticks; tick += 32) {
    expected.push_back(tick);
  }
  EXPECT_EQ(ports_.timer.pass_ons, expected);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).clock_divider(),
            static_cast<uint8_t>(8 - 8 * ports_.timer.ticks));
}

TEST_F(ToneGeneratorTest, EventsWrapAroundTheEndOfTheRing) {
  // 38 events fill 190 bytes; the 39th is written at 190, 191, 0, 1, 2.
  // Tick counts above 255 show that both bytes survive the wrap.
  std::vector<uint16_t> frequencies;
  for (int i = 0; i < 38; ++i) {
    frequencies.push_back(static_cast<uint16_t>(100 + i));
    Queue(1, frequencies.back(), 200);  // 300 ticks
  }
  generator_.StartSound();
  ports_.Tick();  // takes the first event
  frequencies.push_back(4321);
  Queue(1, 4321, 1000);  // 1500 ticks = 0x05DC
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).write_offset(), 3);
  EXPECT_EQ(StoredAt(generator_, 190), (NoteEvent{1, 1500, 1193180 / 4321}));
  ports_.Ticks(300);  // takes the second event
  frequencies.push_back(37);
  Queue(1, 37, 1);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).write_offset(), 8);

  while (ToneGeneratorTestPeer(generator_).running()) {
    ports_.Tick();
  }
  ASSERT_EQ(ports_.divisor_writes.size(), frequencies.size());
  uint64_t start = 0;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ports_.divisor_writes[i].divisor, 1193180 / frequencies[i]);
    EXPECT_EQ(ports_.divisor_writes[i].tick, start);
    start += i == 38 ? 1500 : 300;
  }
  EXPECT_EQ(ports_.timer.removals.back(),
            start + 1 - 300);  // last event 1 tick
}

TEST_F(ToneGeneratorTest, SoundPendingWhileWaitingOrRemainingIsTwoOrMore) {
  struct Case {
    const char* name;
    std::vector<uint8_t> kinds;  // events of 3 ticks each
    int ticks;                   // after StartSound, or none when -1
    uint16_t waiting, remaining;
    bool pending;
  };
  const Case cases[] = {
      {"nothing queued", {}, -1, 0, 0, false},
      {"one note waiting, not started", {1}, -1, 1, 0, false},
      {"two notes waiting, nothing sounding", {1, 1}, -1, 2, 0, true},
      {"a gap waiting is not counted", {0, 0}, -1, 0, 0, false},
      {"last note, three ticks left", {1}, 1, 0, 3, true},
      {"last note, two ticks left", {1}, 2, 0, 2, true},
      {"last note, last tick", {1}, 3, 0, 1, false},
      {"one waiting, last tick of the one before", {1, 1}, 3, 1, 1, false},
      {"one waiting, two ticks left", {1, 1}, 2, 1, 2, true},
      {"two waiting, last tick", {1, 1, 1}, 3, 2, 1, true},
      {"a gap sounding, one note after it", {1, 0, 1}, 5, 1, 2, true},
      {"a gap's last tick, one note after it", {1, 0, 1}, 6, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPorts ports;
    ToneGenerator generator(ports, ports.timer);
    for (uint8_t kind : c.kinds) {
      ASSERT_EQ(generator.QueueTone(kind, kind ? 440 : 0, 2),
                QueueResult::kAccepted);
    }
    if (c.ticks >= 0) {
      generator.StartSound();
      ports.Ticks(c.ticks);
    }
    EXPECT_EQ(ToneGeneratorTestPeer(generator).waiting_notes(), c.waiting);
    EXPECT_EQ(ToneGeneratorTestPeer(generator).remaining_ticks(), c.remaining);
    EXPECT_EQ(generator.SoundPending(), c.pending);
  }
}

TEST_F(ToneGeneratorTest, StartSoundDoesNothingWhenRunningOrEmpty) {
  generator_.StartSound();
  EXPECT_FALSE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_TRUE(ports_.timer.installs.empty());
  EXPECT_TRUE(ports_.gate_ons.empty());

  Queue(1, 440, 10);
  generator_.StartSound();
  ports_.Tick();
  generator_.StartSound();
  EXPECT_EQ(ports_.timer.installs.size(), 1u);
  EXPECT_EQ(ports_.gate_ons.size(), 1u);
  EXPECT_EQ(ports_.square_wave_modes, 1);
}

TEST_F(ToneGeneratorTest, TickAtRestChangesNothing) {
  Queue(1, 440, 10);
  generator_.SoundTick();
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 5);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(), 1);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).clock_divider(), 8);
  EXPECT_TRUE(ports_.divisor_writes.empty());
  EXPECT_TRUE(ports_.timer.pass_ons.empty());
}

TEST_F(ToneGeneratorTest, StopSoundSilencesAtOnceAndDropsTheQueue) {
  for (int i = 0; i < 5; ++i) {
    Queue(1, 440, 100);
  }
  generator_.StartSound();
  ports_.Ticks(20);
  generator_.StopSound();
  EXPECT_FALSE(ToneGeneratorTestPeer(generator_).running());
  EXPECT_FALSE(ports_.gate);
  EXPECT_FALSE(ports_.installed());
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).waiting_notes(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).remaining_ticks(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).read_offset(), 0);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).write_offset(), 0);
  EXPECT_FALSE(generator_.SoundPending());

  // A new run starts from the front of the ring with the next event.
  Queue(1, 1000, 2);
  generator_.StartSound();
  ports_.Tick();
  EXPECT_EQ(ports_.divisor_writes.back().divisor, 1193);
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).remaining_ticks(), 3);
}

// In simulated time the waits run the ticks themselves and stop at the first
// tick on which their condition holds.
TEST_F(ToneGeneratorTest, WaitsRunTicksUntilTheirConditionHolds) {
  for (int i = 0; i < 38; ++i) {
    Queue(1, 440, 2);  // 3 ticks each
  }
  generator_.StartSound();
  generator_.WaitForRoom();
  EXPECT_EQ(ports_.timer.ticks, 1u);  // the first tick took an event
  EXPECT_EQ(ToneGeneratorTestPeer(generator_).byte_count(), 185);

  generator_.WaitWhilePending();
  // 38 events of 3 ticks: the last tick of the 37th is tick 110, after
  // which one note waits and one tick remains.
  EXPECT_EQ(ports_.timer.ticks, 111u);
  EXPECT_FALSE(generator_.SoundPending());
  EXPECT_TRUE(ToneGeneratorTestPeer(generator_).running());

  generator_.WaitForEnd();
  EXPECT_EQ(ports_.timer.ticks, 38u * 3 + 1);
  EXPECT_FALSE(ToneGeneratorTestPeer(generator_).running());
}

TEST_F(ToneGeneratorTest, WaitsReturnAtOnceWhenAtRest) {
  Queue(1, 440, 2);
  Queue(1, 440, 2);
  generator_.WaitWhilePending();  // not started: nothing will change
  generator_.WaitForEnd();
  generator_.WaitForRoom();
  EXPECT_EQ(ports_.timer.ticks, 0u);
}

}  // namespace
}  // namespace zorvelin
