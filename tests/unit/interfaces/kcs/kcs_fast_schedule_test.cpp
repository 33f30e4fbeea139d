// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS waits of the fast poll schedule (the driver built with the
// default-fast profile), seen on the bus: the pauses between two status
// reads, how soon a wait sees a byte the BMC has taken, and how long a wait
// on a dead BMC lasts.
#include <algorithm>

#include "sim/board/pm_timer.h"
#include "tests/unit/interfaces/kcs/kcs_fixture.h"

namespace kcstest {
namespace {

constexpr uint8_t kWrite = 0x80;
constexpr uint8_t kWriteIbf = 0x82;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kPmTimerPort = 0x1808;

// The PM-timer ticks of DelayMicroseconds(us), floor(us x 3.579545), for
// the short pauses 2, 3, ... 16 us and then each an eighth longer: 18, 20,
// 22, 24, 27, 30, 33, 37, 41, 46, 51, 57, 64, 72, 81, 91, 102, 114, 128,
// 144, 162 us (1499 us in all; the next, 182 us, no longer fits in 1500).
const std::vector<uint32_t> kShortPauseTicks = {
    7,  10, 14,  17,  21,  25,  28,  32,  35,  39,  42,  46,  50,  53,  57,  64,  71,  78,
    85, 96, 107, 118, 132, 146, 164, 182, 204, 229, 257, 289, 325, 365, 408, 458, 515, 579};
constexpr uint32_t kPollDelayTicks = 5369;  // 1500 us

class FastPacing : public ::testing::Test {
 protected:
  FastPacing() {
    sim::SetActiveBoard(&board);
    context.State = 1;
    context.DataPort = 0xCA2;
    context.StatusCommandPort = 0xCA3;
    context.AccessMode = 1;
    context.WaitCount = 3334;
    context.PollDelay = 1500;
    context.BufferSize = 255;
    // Per gap between two status reads: the ticks from its first timer
    // reading to its last.
    board.onAccess = [this](const sim::BusAccess &a) {
      if (a.space != sim::BusSpace::Io || a.write) return;
      if (a.address == kStatus) {
        ++statusReads;
        inGap = false;
      } else if (a.address == kPmTimerPort) {
        const uint32_t reading = a.value & 0xFFFFFF;
        if (!inGap) {
          gapTicks.push_back(0);
          gapStart = reading;
          inGap = true;
        }
        gapTicks.back() = (reading - gapStart) & 0xFFFFFF;
      }
    };
  }
  ~FastPacing() override {
    EXPECT_TRUE(regs.Finished()) << regs.Left() << " scripted steps not played";
    sim::SetActiveBoard(nullptr);
  }

  sim::Board board;
  sim::PmTimer pmTimer{board};
  ScriptedKcs regs{board};
  KcsContext context{};
  std::vector<uint32_t> gapTicks;
  uint64_t statusReads = 0;
  bool inGap = false;
  uint32_t gapStart = 0;
};

// With one tick per timer reading, a wait of n ticks spans n + 1 ticks from
// its first reading to its last: the gaps spell out the pauses exactly.
TEST_F(FastPacing, PausesGrowFromTwoMicrosecondsThenFallBackToPollDelay) {
  pmTimer.SetStepPerRead(1);
  regs.Status(kWriteIbf, 40).Status(kWrite).ReadData();
  bool idle = true;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_SUCCESS);
  std::vector<uint32_t> expected;
  for (uint32_t ticks : kShortPauseTicks) expected.push_back(ticks + 1);
  expected.insert(expected.end(), 4, kPollDelayTicks + 1);  // pauses 37 to 40
  EXPECT_EQ(gapTicks, expected);
  EXPECT_EQ(statusReads, 41u);
}

// Every wait starts the short pauses afresh.
TEST_F(FastPacing, EveryWaitStartsWithTheShortestPause) {
  pmTimer.SetStepPerRead(1);
  regs.Status(kWriteIbf, 3).Status(kWrite).ReadData();
  regs.Status(kWriteIbf, 2).Status(kWrite).ReadData();
  bool idle = true;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_SUCCESS);
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_SUCCESS);
  EXPECT_EQ(gapTicks, (std::vector<uint32_t>{8, 11, 15, 8, 11}));
}

// A BMC that never clears IBF: the short pauses count as one pause of the
// budget, so a wait still reads the status 36 times more than the
// standard schedule's WaitCount + 1 and gives up after the same time, 3334
// pauses' worth (5.001 s), plus what the simulated pauses overshoot and the
// port accesses cost.
TEST_F(FastPacing, DeadBmcStillGivesUpAfterAboutFiveSeconds) {
  struct Case {
    const char *name;
    uint16_t waitCount;
    uint32_t statusReads;
    uint64_t minNs;
    uint64_t maxNs;
  };
  const Case cases[] = {
      {"the budget of the standard schedule", 3334, 3370, 5000999 * kUs, 5101000 * kUs},
      {"a budget of one pause: the short ones", 1, 37, 1499 * kUs, 1700 * kUs},
      {"no pause at all", 0, 1, 1 * kUs, 1 * kUs},
  };
  board.SetIoAccessNs(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    context.WaitCount = c.waitCount;
    statusReads = 0;
    regs.Status(kWriteIbf, c.statusReads);
    const uint64_t start = board.Clock().NowNs();
    bool idle = true;
    EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_TIMEOUT);
    const uint64_t elapsed = board.Clock().NowNs() - start;
    EXPECT_EQ(statusReads, c.statusReads);
    EXPECT_GE(elapsed, c.minNs);
    EXPECT_LE(elapsed, c.maxNs);
  }
}

// Get Device ID against the BMC model at a byte latency L (also its
// response latency), with every port access costing 1 us. The physical
// floor of the request: its 22 host writes (WRITE_START, NetFn/LUN,
// WRITE_END, command, 18 READs) and the response latency, each L, plus 1 us
// for each of the 22 writes, the 19 data bytes read (18 response bytes and
// the closing dummy byte) and one status read for each of them: 23 L + 82
// us. A poll can beat the floor by up to 1 us per write (the status read
// that sees a byte taken overlaps the BMC's latency).
class FastRequest : public KcsBench {};

TEST_F(FastRequest, GetDeviceIdTakesAtMostTheFloorAndAFifth) {
  struct Case {
    uint64_t latencyUs;
    uint64_t floorUs;
  };
  const Case cases[] = {{10, 312}, {50, 1232}, {200, 4682}};
  board.SetIoAccessNs(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.latencyUs);
    kcs.SetByteLatencyNs(c.latencyUs * kUs);
    kcs.SetResponseLatencyNs(c.latencyUs * kUs);
    Ready();
    const uint64_t start = board.Clock().NowNs();
    const SendResult r = Send(0x06, 0, 0x01, {}, 32);
    const uint64_t elapsed = board.Clock().NowNs() - start;
    ASSERT_EQ(r.status, EFI_SUCCESS);
    ASSERT_EQ(r.size, 16u);
    EXPECT_EQ(KcsWrites().size(), 22u);
    EXPECT_GE(elapsed, (c.floorUs - 22) * kUs);
    EXPECT_LE(elapsed, c.floorUs * kUs * 12 / 10);
    KcsShutdown(Area());  // the next case starts from a fresh context
  }
}

// How soon a wait sees a byte the BMC has taken: the status read that finds
// IBF clear after a host write comes at most an eighth of the latency (the
// pause then under way) plus the cost of one poll (a status read and the
// pause's two timer reads, 1 us each) after the BMC took the byte.
TEST_F(FastRequest, EveryWaitSeesTheTakenByteWithinAnEighthOfTheLatency) {
  board.SetIoAccessNs(1000);
  for (uint64_t latencyUs : {10, 50, 200, 1000}) {
    SCOPED_TRACE(latencyUs);
    kcs.SetByteLatencyNs(latencyUs * kUs);
    kcs.SetResponseLatencyNs(latencyUs * kUs);
    Ready();
    ASSERT_EQ(Send(0x06, 0, 0x01, {}, 32).status, EFI_SUCCESS);
    uint64_t takenNs = 0;
    bool waiting = false;
    uint64_t writes = 0;
    uint64_t worstLagNs = 0;
    for (const sim::BusAccess &a : board.Traffic()) {
      if (a.space != sim::BusSpace::Io || (a.address != kData && a.address != kStatus)) continue;
      if (a.write) {
        // The device takes the byte one latency after the end of the write.
        takenNs = a.timeNs + latencyUs * kUs;
        waiting = true;
        ++writes;
      } else if (waiting && a.address == kStatus && (a.value & 0x02) == 0) {
        EXPECT_GE(a.timeNs, takenNs);
        worstLagNs = std::max(worstLagNs, a.timeNs - takenNs);
        waiting = false;
      }
    }
    EXPECT_EQ(writes, 22u);
    EXPECT_LE(worstLagNs, latencyUs * kUs / 8 + 3 * kUs);
    Clear();
  }
}

}  // namespace
}  // namespace kcstest
