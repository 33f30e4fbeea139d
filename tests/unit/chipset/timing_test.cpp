// SPDX-License-Identifier: BSD-2-Clause-Patent
// PM-timer delays, observed as the readings of the timer port.
#include <gtest/gtest.h>

#include <vector>

#include "board_profile.h"
#include "chipset/timing.h"
#include <nlohmann/json.hpp>

#include "tests/unit/chipset/chipset_fixture.h"

namespace {

using chipset_test::ChipsetTest;

// Streams the timer readings of a wait. A round of PmTimerWaitTicks reads
// its start value and then tests the timer without a pause in between; every
// further test follows a pause. So readings with no pause before them come
// in pairs (start, first test), one pair per round.
class TimingTest : public ChipsetTest {
 protected:
  struct Round {
    uint32_t start;
    uint32_t last;
  };

  void Watch() {
    rounds.clear();
    reads = 0;
    pendingStart = false;
    pausesAtLastRead = board.PauseCount();
    board.onAccess = [this](const sim::BusAccess &a) {
      if (a.space != sim::BusSpace::Io || a.address != kBoard.PmTimerPort || a.write) {
        return;
      }
      ++reads;
      const uint32_t value = a.value & 0xFFFFFF;
      const bool paused = board.PauseCount() != pausesAtLastRead;
      pausesAtLastRead = board.PauseCount();
      if (paused) {
        if (!rounds.empty()) rounds.back().last = value;
      } else if (pendingStart) {
        rounds.push_back(Round{start, value});
        pendingStart = false;
      } else {
        start = value;
        pendingStart = true;
      }
    };
  }
  // Ticks from each round's start reading to its last reading.
  std::vector<uint32_t> Waited() const {
    std::vector<uint32_t> out;
    for (const Round &r : rounds) out.push_back((r.last - r.start) & 0xFFFFFF);
    return out;
  }

  std::vector<Round> rounds;
  uint64_t reads = 0;
  bool pendingStart = false;
  uint32_t start = 0;
  uint64_t pausesAtLastRead = 0;
};

// With one tick per reading, a wait of n ticks ends on the reading n + 1
// ticks after its start reading.
TEST_F(TimingTest, MicrosecondsBecomeWholeTicks) {
  struct Case {
    uint64_t us;
    uint32_t ticks;
  } cases[] = {{0, 0}, {1, 3}, {279, 998}, {1000, 3579}, {1500, 5369}};
  chipset.pmTimer.SetStepPerRead(1);
  Watch();
  for (const Case &c : cases) {
    Watch();
    EXPECT_EQ(DelayMicroseconds(c.us), c.us);
    ASSERT_EQ(rounds.size(), 1u) << c.us;
    EXPECT_EQ(Waited()[0], c.ticks + 1) << c.us;
  }
}

TEST_F(TimingTest, OneSecondIsOneChunk) {
  chipset.pmTimer.SetStepPerRead(1);
  Watch();
  EXPECT_EQ(DelayMicroseconds(1000000), 1000000u);
  EXPECT_EQ(Waited(), (std::vector<uint32_t>{3579546}));
}

// The remainder first, then whole chunks of 0x400000.
TEST_F(TimingTest, LongWaitsAreChunked) {
  struct Case {
    uint32_t ticks;
    std::vector<uint32_t> waited;
  } cases[] = {
      {10000000, {1611393, 4194305, 4194305}},
      {0x400000, {1, 4194305}},
      {0x3FFFFF, {4194304}},
  };
  chipset.pmTimer.SetStepPerRead(1);
  Watch();
  for (const Case &c : cases) {
    Watch();
    PmTimerWaitTicks(c.ticks);
    EXPECT_EQ(Waited(), c.waited) << c.ticks;
  }
}

TEST_F(TimingTest, WaitAcrossTheWrapEndsAtEleven) {
  for (uint8_t high : {0x00, 0xAB}) {
    chipset.pmTimer.SetStepPerRead(1);
    chipset.pmTimer.SetCount(0xFFFFF0);
    chipset.pmTimer.SetHighByte(high);  // only the low 24 bits count
    Watch();
    PmTimerWaitTicks(0x20);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].start, 0xFFFFF0u);
    EXPECT_EQ(rounds[0].last, 0x000011u) << int(high);
  }
}

// On the virtual clock: the wait lasts at least its ticks and at most ~2 % more.
TEST_F(TimingTest, ClockedWaitsOvershootLittle) {
  struct Case {
    uint64_t us;
  } cases[] = {{0}, {1}, {1500}, {1000000}, {3000000}};
  for (const Case &c : cases) {
    const uint64_t start = board.Clock().NowNs();
    EXPECT_EQ(DelayMicroseconds(c.us), c.us);
    const uint64_t elapsed = board.Clock().NowNs() - start;
    const uint64_t ticks = c.us * 3579545 / 1000000;
    EXPECT_GE(sim::PmTimer::TicksAt(elapsed) + 1, ticks + 1) << c.us;
    EXPECT_LE(elapsed, c.us * 1020 + 2000) << c.us;
    board.Write(sim::BusSpace::Io, 0x80, 1, 0);  // something else between waits
  }
}

// A request beyond the 32-bit tick range (about 1200 s) is waited in full.
TEST_F(TimingTest, RequestBeyondThirtyTwoBitsOfTicksIsNotShortened) {
  const uint64_t start = board.Clock().NowNs();
  EXPECT_EQ(DelayMicroseconds(1200000000ull), 1200000000ull);
  const uint64_t elapsed = board.Clock().NowNs() - start;
  EXPECT_GE(elapsed, 1200000000000ull);
  EXPECT_LE(elapsed, 1200000000000ull * 102 / 100);
}

// A timer that does not count (nothing at the port, or a stopped counter)
// would hold a wait for ever; the wait gives up.
TEST_F(TimingTest, TimerThatDoesNotCountEndsTheWait) {
  for (const char *config : {R"({"absent": true})", R"({"absent": false, "running": false})"}) {
    chipset.pmTimer.Configure(nlohmann::json::parse(config));
    Watch();
    EXPECT_EQ(DelayMicroseconds(1000), 1000u);
    EXPECT_GT(reads, 1000u) << config;
    EXPECT_LT(reads, 0x200000u) << config;
  }
}

// A stopped timer is given up after exactly 0x100000 identical readings
// after the start and first readings; a timer that stops later, counted from
// its last change.
TEST_F(TimingTest, StuckTimerIsGivenUpAfterExactlyTheLimit) {
  struct Case {
    uint64_t stopAfter;  // reads while the timer still counts
    uint64_t reads;
  } cases[] = {{0, 2 + 0x100000}, {10, 11 + 0x100000}};
  for (const Case &c : cases) {
    chipset.pmTimer.SetStepPerRead(1);
    chipset.pmTimer.SetRunning(c.stopAfter != 0);
    uint64_t reads = 0;
    board.onAccess = [&](const sim::BusAccess &a) {
      if (a.space != sim::BusSpace::Io || a.address != kBoard.PmTimerPort) return;
      if (++reads == c.stopAfter) chipset.pmTimer.SetRunning(false);
    };
    PmTimerWaitTicks(1000);
    EXPECT_EQ(reads, c.reads) << c.stopAfter;
    board.onAccess = nullptr;
  }
}

// Around 2^32 ticks (about 1200 s) the wait is still complete: exactly 2^32
// ticks, and one microsecond less.
TEST_F(TimingTest, WaitsAroundTheThirtyTwoBitTickBoundaryAreComplete) {
  for (uint64_t us : {1199864032ull, 1199864031ull}) {
    const uint64_t start = board.Clock().NowNs();
    EXPECT_EQ(DelayMicroseconds(us), us);
    const uint64_t elapsed = board.Clock().NowNs() - start;
    EXPECT_GE(elapsed, us * 1000) << us;
    EXPECT_LE(elapsed, us * 1000 * 102 / 100) << us;
  }
}

}  // namespace
