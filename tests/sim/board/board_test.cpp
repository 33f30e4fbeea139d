// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated board's buses and chipset models.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_profile.h"
#include "chipset/gpio_pad.h"
#include "chipset/timing.h"
#include "sim/board/board.h"
#include "sim/board/chipset_models.h"
#include "sim/machine/machine.h"
#include "tests/unit/chipset/chipset_fixture.h"

namespace {

using chipset_test::ChipsetTest;
using sim::Board;
using sim::BusAccess;
using sim::BusSpace;

// A device whose every register reads its stored value.
class Latch : public sim::BusDevice {
 public:
  explicit Latch(uint32_t value) : value(value) {}
  // Ignores address and width and returns all 32 bits, which leaves cutting to the access width to
  // the board.
  uint32_t Read(BusSpace, uint64_t, uint8_t) override { return value; }
  void Write(BusSpace, uint64_t, uint8_t, uint32_t v) override { value = v; }
  uint32_t value;
};

TEST(BoardBus, UnclaimedReadsAreAllOnesAndWritesAreDropped) {
  Board board;
  EXPECT_EQ(board.Read(BusSpace::Io, 0x1234, 1), 0xFFu);
  EXPECT_EQ(board.Read(BusSpace::Io, 0x1234, 2), 0xFFFFu);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0xFED00000, 4), 0xFFFFFFFFu);
  board.Write(BusSpace::Mmio, 0xFED00000, 4, 0);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0xFED00000, 4), 0xFFFFFFFFu);
  // Width, space or direction differs between neighbours, so none of the five accesses fold.
  // Unclaimed accesses are logged too.
  ASSERT_EQ(board.Traffic().size(), 5u);
  EXPECT_TRUE(board.Traffic()[3].write);
}

TEST(BoardBus, SpacesAreSeparateAndTheLatestMappingWins) {
  Board board;
  Latch io(0x11), mmio(0x22), over(0x33);
  board.Map(BusSpace::Io, 0x100, 0x10, &io);
  board.Map(BusSpace::Mmio, 0x100, 0x10, &mmio);
  // The range covers 0x100 to 0x10F. The start address decides the claim: this four-byte read
  // begins on the last claimed address and still reaches the latch.
  EXPECT_EQ(board.Read(BusSpace::Io, 0x10F, 4), 0x11u);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x100, 4), 0x22u);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x110, 4), 0xFFFFFFFFu);
  // Covers 0x104 to 0x107 inside the older range. Reading 0x100 before and after 0x104 shows that
  // a hit on the overlay does not stick for the next lookup.
  board.Map(BusSpace::Mmio, 0x104, 4, &over);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x100, 4), 0x22u);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x104, 4), 0x33u);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x100, 4), 0x22u);
  // Removal goes by device, and the older mapping underneath answers again.
  board.Unmap(&over);
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x104, 4), 0x22u);
  // Values are cut to the access width.
  mmio.value = 0x12345678;
  EXPECT_EQ(board.Read(BusSpace::Mmio, 0x100, 2), 0x5678u);
}

TEST(BoardBus, IdenticalConsecutiveAccessesFold) {
  Board board;
  Latch latch(7);
  board.Map(BusSpace::Mmio, 0x1000, 0x100, &latch);
  for (int i = 0; i < 3; ++i) board.Read(BusSpace::Mmio, 0x1000, 4);
  board.Read(BusSpace::Mmio, 0x1000, 2);  // another width
  board.Read(BusSpace::Mmio, 0x1004, 2);  // another address
  board.Write(BusSpace::Mmio, 0x1004, 2, 7);
  board.Write(BusSpace::Mmio, 0x1004, 2, 7);
  board.Write(BusSpace::Mmio, 0x1004, 2, 8);  // another value
  board.Read(BusSpace::Mmio, 0x1004, 2);
  board.Read(BusSpace::Io, 0x1004, 2);  // another space
  const auto &t = board.Traffic();
  // Ten accesses make seven entries: three reads fold into one and two writes of 7 into another.
  // The read after the write of 8 has the same address, width and value but stays separate,
  // because direction counts too.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].repeat, 3u);
  EXPECT_EQ(t[1].repeat, 1u);
  EXPECT_EQ(t[3].repeat, 2u);
  EXPECT_EQ(t[4].value, 8u);
  EXPECT_EQ(t[5].value, 8u);
  EXPECT_EQ(t[6].value, 0xFFFFu);
  // Clearing also ends the current fold: the same access again starts a new entry with a count of
  // 1.
  board.ClearTraffic();
  board.Read(BusSpace::Io, 0x1004, 2);
  ASSERT_EQ(board.Traffic().size(), 1u);
  EXPECT_EQ(board.Traffic()[0].repeat, 1u);
}

TEST(BoardBus, UnrecordedAccessesStillReachTheHook) {
  Board board;
  Latch quiet(1), loud(2);
  // Recording can be off for one mapping, as here, or for the whole board through SetRecording
  // below. Both affect just the log; the hook and the access counter see all three reads.
  board.Map(BusSpace::Io, 0x10, 4, &quiet, /*record=*/false);
  board.Map(BusSpace::Io, 0x20, 4, &loud);
  std::vector<uint64_t> seen;
  board.onAccess = [&](const BusAccess &a) { seen.push_back(a.address); };
  board.Read(BusSpace::Io, 0x10, 4);
  board.Read(BusSpace::Io, 0x20, 4);
  board.SetRecording(false);
  board.Read(BusSpace::Io, 0x20, 4);
  board.SetRecording(true);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0x10, 0x20, 0x20}));
  EXPECT_EQ(board.AccessCount(), 3u);
  ASSERT_EQ(board.Traffic().size(), 1u);
  EXPECT_EQ(board.Traffic()[0].address, 0x20u);
}

// A device that notes the virtual time at which it saw each access.
class TimeStamper : public sim::BusDevice {
 public:
  // Holds a reference, so the clock must outlive the device.
  explicit TimeStamper(sim::VirtualClock &clock) : clock_(clock) {}
  uint32_t Read(BusSpace, uint64_t, uint8_t) override {
    seenNs.push_back(clock_.NowNs());
    return 0;
  }
  void Write(BusSpace, uint64_t, uint8_t, uint32_t) override { seenNs.push_back(clock_.NowNs()); }
  std::vector<uint64_t> seenNs;

 private:
  sim::VirtualClock &clock_;
};

// Every port access costs its bus cycle, memory-mapped ones nothing; the
// device sees the access at the end of the cycle, and the traffic log
// stamps it with that time.
TEST(BoardBus, PortAccessesCostTheirCycleAndMemoryAccessesNothing) {
  struct Case {
    const char *name;
    BusSpace space;
    bool write;
    uint8_t width;
    // The cost given to the board and the cost each access should really show; they differ for the
    // memory cases, where 1000 is set and 0 expected.
    uint64_t costNs;
    uint64_t expectedNs;
  };
  const Case cases[] = {
      {"port read, 8 bits", BusSpace::Io, false, 1, 1000, 1000},
      {"port write, 8 bits", BusSpace::Io, true, 1, 1000, 1000},
      {"port read, 32 bits", BusSpace::Io, false, 4, 1000, 1000},
      {"port read, other cost", BusSpace::Io, false, 1, 2500, 2500},
      {"port read, no cost set", BusSpace::Io, false, 1, 0, 0},
      {"memory read", BusSpace::Mmio, false, 4, 1000, 0},
      {"memory write", BusSpace::Mmio, true, 2, 1000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    EXPECT_EQ(board.IoAccessNs(), 0u) << "a bare board is an ideal bus";
    board.SetIoAccessNs(c.costNs);
    TimeStamper device(board.Clock());
    board.Map(c.space, 0x100, 4, &device);
    // A nonzero start separates absolute times from mere durations.
    board.Clock().AdvanceNs(5000);
    for (int i = 0; i < 3; ++i) {
      if (c.write) {
        board.Write(c.space, 0x100, c.width, 0x5A);
      } else {
        board.Read(c.space, 0x100, c.width);
      }
    }
    // Unclaimed addresses cost the same: the cycle runs whether or not
    // anything answers.
    board.Read(c.space, 0x800, c.width);
    // Three claimed accesses and one unclaimed. With a cost of 2500 the device sees 7500, 10000
    // and 12500, and the clock ends at 15000.
    EXPECT_EQ(board.Clock().NowNs(), 5000 + 4 * c.expectedNs);
    EXPECT_EQ(device.seenNs, (std::vector<uint64_t>{5000 + c.expectedNs, 5000 + 2 * c.expectedNs,
                                                    5000 + 3 * c.expectedNs}));
    ASSERT_FALSE(board.Traffic().empty());
    // The three identical accesses fold into one entry, which keeps the time of the first.
    EXPECT_EQ(board.Traffic()[0].timeNs, 5000 + c.expectedNs);
  }
}

// A whole machine is a physical board: its port accesses cost the LPC
// cycle unless the scenario says otherwise.
TEST(BoardBus, MachineChargesTheLpcCycleUnlessTheScenarioSaysOtherwise) {
  EXPECT_EQ(sim::kLpcIoAccessNs, 1000u);
  const struct {
    const char *scenario;
    uint64_t expectedNs;
  } cases[] = {
      {"{}", 1000},
      {R"({"board": {"ioAccessNs": 0}})", 0},
      {R"({"board": {"ioAccessNs": "0x7D0"}})", 2000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scenario);
    sim::Machine machine(nlohmann::json::parse(c.scenario));
    // Compared as a difference, so the result does not depend on any time that building the
    // machine takes.
    const uint64_t before = machine.board.Clock().NowNs();
    machine.board.Read(BusSpace::Io, kBoard.KcsStatusCommandPort, 1);
    EXPECT_EQ(machine.board.Clock().NowNs() - before, c.expectedNs);
  }
}

TEST(BoardBus, ActiveBoardIsClearedWhenItGoes) {
  {
    Board board;
    sim::SetActiveBoard(&board);
    EXPECT_EQ(sim::ActiveBoard(), &board);
  }
  // The board's end must reset the global pointer, or later callers would reach a destroyed
  // object.
  EXPECT_EQ(sim::ActiveBoard(), nullptr);
}

// Pause advances by max(280 ns, 1/64 of the spin so far); a spin is broken
// by a write, a read of another address, or a second read between pauses.
TEST(BoardPause, StepGrowsWithinOneSpinAndRestartsAfterOtherTraffic) {
  Board board;
  Latch latch(0);
  board.Map(BusSpace::Io, 0x40, 8, &latch);
  // Returns how far a single Pause moved the clock.
  auto step = [&] {
    const uint64_t before = board.Clock().NowNs();
    board.Pause();
    return board.Clock().NowNs() - before;
  };
  // This read begins the spin. The board has no port cost set, so the reads add no time and the
  // elapsed time is the sum of the pauses.
  board.Read(BusSpace::Io, 0x40, 4);
  uint64_t spinStart = board.Clock().NowNs();
  for (int i = 0; i < 2000; ++i) {
    const uint64_t lasted = board.Clock().NowNs() - spinStart;
    // The step stays at 280 while the spin is short: after 64 pauses 17920 / 64 is still 280, and
    // after 65 it is 18200 / 64 = 284. From there the steps grow with the spin.
    ASSERT_EQ(step(), std::max<uint64_t>(280, lasted / 64)) << i;
    board.Read(BusSpace::Io, 0x40, 4);
  }
  // Steps fixed at 280 ns would reach just 560000 ns in 2000 rounds.
  EXPECT_GT(board.Clock().NowNs() - spinStart, 1000000u);  // grew well past 2000 ticks

  // In the last breaker the first read is the normal poll of the spin; the second, with no pause
  // between, is what breaks it.
  const std::vector<std::function<void()>> breakers = {
      [&] { board.Write(BusSpace::Io, 0x40, 4, 0); },
      [&] { board.Read(BusSpace::Io, 0x44, 4); },
      [&] {
        board.Read(BusSpace::Io, 0x40, 4);
        board.Read(BusSpace::Io, 0x40, 4);
      },
  };
  for (size_t b = 0; b < breakers.size(); ++b) {
    // 500 rounds take at least 140000 ns, far beyond the point where the step leaves 280, so the
    // fall back to 280 is visible.
    for (int i = 0; i < 500; ++i) {
      step();
      board.Read(BusSpace::Io, 0x40, 4);
    }
    EXPECT_GT(step(), 280u);
    breakers[b]();
    EXPECT_EQ(step(), 280u) << b;
  }
}

class BoardWaitTest : public ChipsetTest {};

// The readiness wait's pattern: 255 one-second delays with a pad read between.
TEST_F(BoardWaitTest, TwoHundredFiftyFiveSecondsCostLittleRealTime) {
  // The host's own clock, since the claim is about real run time while the delays pass on the
  // virtual one.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 255; ++i) {
    DelayMicroseconds(1000000);
    uint32_t level = 0;
    ASSERT_EQ(GpioReadPadInput(0x080F0002, &level), EFI_SUCCESS);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_GE(board.Clock().NowNs(), 255000000000ull);
  // A pause is at most 1/64 of its spin once that is long, about 1.6 percent, so each delay can
  // overshoot by that much. The limit of 2 percent is 260.1 s; the product before the division
  // fits easily in 64 bits.
  EXPECT_LE(board.Clock().NowNs(), 255000000000ull * 102 / 100);
}

TEST_F(BoardWaitTest, ShortWaitOvershootsByAtMostTwoPercent) {
  board.Clock().AdvanceNs(123456789);  // any phase of the timer
  const uint64_t start = board.Clock().NowNs();
  DelayMicroseconds(1500);
  const uint64_t elapsed = board.Clock().NowNs() - start;
  // The wait may come out one timer tick short, because it can begin just before the count
  // changes; a tick is about 279.4 ns.
  EXPECT_GE(elapsed, 1500000u - 280u);
  // The last pause adds at most about 1500000 / 64 = 23437 ns, which stays within the 30000 ns
  // allowed.
  EXPECT_LE(elapsed, 1530000u);
}

class ModelTest : public ChipsetTest {
 protected:
  // Both helpers default to four bytes. W takes the value before the width, the reverse of
  // Board::Write, and swapping them would still compile.
  uint32_t R(uint64_t a, uint8_t w = 4) { return board.Read(BusSpace::Mmio, a, w); }
  void W(uint64_t a, uint32_t v, uint8_t w = 4) { board.Write(BusSpace::Mmio, a, w, v); }
};

TEST_F(ModelTest, PmTimerCountsTwentyFourBitsFromTheClock) {
  const uint16_t port = kBoard.PmTimerPort;
  // Sets the count as of the current virtual time, so one second later it equals the timer's
  // frequency in Hz.
  chipset.pmTimer.SetCount(0);
  board.Clock().AdvanceNs(1000000000);
  EXPECT_EQ(board.Read(BusSpace::Io, port, 4), 3579545u);
  chipset.pmTimer.SetCount(0xFFFFFF);
  // One tick lasts a little under 280 ns, so this is just enough to carry the 24-bit count from
  // its maximum to 0.
  board.Clock().AdvanceNs(280);
  EXPECT_EQ(board.Read(BusSpace::Io, port, 4), 0u);
  board.Write(BusSpace::Io, port, 4, 0x1234);  // read only
  EXPECT_EQ(board.Read(BusSpace::Io, port, 4), 0u);
  // The byte above the counter is not part of the count and reads back as set.
  chipset.pmTimer.SetHighByte(0x5A);
  EXPECT_EQ(board.Read(BusSpace::Io, port, 4), 0x5A000000u);
  EXPECT_TRUE(board.Traffic().empty());  // kept out of the log
}

TEST_F(ModelTest, LockedPadIgnoresConfigurationWritesButNotItsOutput) {
  constexpr uint32_t pad = 0x080B0013;  // DW0 at 0xE06B09C0
  chipset.gpio.SetPadDw(pad, 0, 0x80000200);
  // Holds bit 1, the input level, at 0 so that whole DW0 values can be compared.
  chipset.gpio.SetInput(pad, false);
  chipset.gpio.SetConfigLock(pad, true);
  W(0xE06B09C0, 0x44000301);
  // Of 0x44000301 just bit 0, the output, gets through; the other bits keep 0x80000200.
  EXPECT_EQ(R(0xE06B09C0), 0x80000201u);
  W(0xE06B09C4, 0x3C00);
  EXPECT_EQ(R(0xE06B09C4), 0u);
  W(0xE06B09C8, 0x55);  // DW2 is not protected
  EXPECT_EQ(R(0xE06B09C8), 0x55u);
  W(0xE06B0268, 0xFFFFFFFF);  // GPE enable: pad 19's bit stays
  // The enable register is shared by the group, so the lock masks one bit: 1 << 19 is 0x00080000,
  // and the rest are written.
  EXPECT_EQ(R(0xE06B0268), 0xFFF7FFFFu);
  chipset.gpio.SetTxLock(pad, true);
  // With the output locked as well, clearing bit 0 has no effect.
  W(0xE06B09C0, 0x80000200);
  EXPECT_EQ(R(0xE06B09C0), 0x80000201u);
  // Lock registers ignore memory writes; a sideband message changes them.
  W(0xE06B0120, 0);
  W(0xE06B0124, 0);
  EXPECT_TRUE(chipset.gpio.ConfigLocked(pad));
  EXPECT_TRUE(chipset.gpio.TxLocked(pad));
  // Port, offset, value and byte enables; 0xF writes all four bytes. Just the output lock is
  // cleared, so the next write can change bit 0 again.
  chipset.pcr.SidebandWrite(0x6B, 0x124, 0, 0xF);
  EXPECT_FALSE(chipset.gpio.TxLocked(pad));
  W(0xE06B09C0, 0x80000200);
  EXPECT_EQ(R(0xE06B09C0), 0x80000200u);
  // A partly accepted write counts as ignored too: the first DW0 write and the GPE write are both
  // among the six.
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 6u);  // DW0, DW1, GPE, DW0 output, two lock writes
}

TEST_F(ModelTest, RxStateIsTheInputLevelAndStatusBitsClearByWritingOne) {
  constexpr uint32_t pad = 0x080F0002;  // DW0 at 0xE06A0910
  chipset.gpio.SetPadDw(pad, 0, 0x44000300);
  // The level starts at 1 and drops when the clock reaches 30 ms.
  chipset.gpio.Configure(nlohmann::json::parse(
      R"({"pads": [{"pad": "0x080F0002", "input": 1, "inputSchedule": [{"atMs": 30, "level": 0}]}]})"));
  EXPECT_EQ(R(0xE06A0910), 0x44000302u);
  W(0xE06A0910, 0x44000300);  // bit 1 is read only
  EXPECT_EQ(R(0xE06A0910), 0x44000302u);
  // Lands exactly on the scheduled time, which already counts as reached.
  board.Clock().AdvanceNs(30000000);
  EXPECT_EQ(R(0xE06A0910), 0x44000300u);
  // Sets the bits directly, since a memory write could just clear them. Writing 5 then clears bits
  // 0 and 2, and 0xF becomes 0xA.
  chipset.gpio.SetRegister(0x6A, 0x248, 0x0000000F);  // GPE status of group 15
  W(0xE06A0248, 0x00000005);
  EXPECT_EQ(R(0xE06A0248), 0x0000000Au);
}

TEST_F(ModelTest, PcrWindowDecodesPortAndOffset) {
  // 16-bit write into a plain register file, merged into its dword.
  chipset.pcr.SetRegister(0x88, 0x2774, 0xAAAA5555);
  W(0xE0882774, 0x7F0F, 2);
  EXPECT_EQ(chipset.pcr.Register(0x88, 0x2774), 0xAAAA7F0Fu);
  W(0xE0882776, 0x1234, 2);
  EXPECT_EQ(chipset.pcr.Register(0x88, 0x2774), 0x12347F0Fu);
  EXPECT_EQ(R(0xE0882776, 2), 0x1234u);
  // Offset bits 19:16 sit at address bits 27:24.
  W(0xE3881234, 0xCAFE);
  EXPECT_EQ(chipset.pcr.Register(0x88, 0x31234), 0xCAFEu);
  EXPECT_EQ(sim::PcrSpace::Address(0x88, 0x31234), 0xE3881234u);
  // Unlike an unclaimed bus address, a register in this window that was not set reads 0.
  EXPECT_EQ(R(0xE0990000), 0u);  // unknown registers read as stored
}

TEST_F(ModelTest, PciWindowRoutesToFunctionsAndAbsentOnesReadAllOnes) {
  // The device number starts at bit 15 and the function at bit 12: 31 << 15 is 0xF8000, function 0
  // of device 31 on bus 0. Function 1 is 0x1000 higher and bus 1 starts at 0x100000.
  EXPECT_EQ(R(0xC00F8002, 2), 0x7A84u);
  W(0xC00F8002, 0x1111, 2);  // device ID is read only
  EXPECT_EQ(R(0xC00F8002, 2), 0x7A84u);
  EXPECT_EQ(R(0xC00FA000, 4), 0xFFFFFFFFu);  // device 31 function 2
  EXPECT_EQ(R(0xC0100000, 2), 0xFFFFu);      // bus 1
  W(0xC00F8082, 0x3F0F, 2);
  // The rejected device ID write is logged as well, so the accepted one is at index 1.
  ASSERT_EQ(chipset.lpc.Writes().size(), 2u);
  EXPECT_EQ(chipset.lpc.Writes()[1].reg, 0x82u);
  EXPECT_EQ(chipset.lpc.IoEnables(), 0x3F0F);
  // An absent function answers all ones for its whole space, its message registers included.
  chipset.p2sb.SetPresent(false);
  EXPECT_EQ(R(0xC00F9000, 2), 0xFFFFu);
  EXPECT_EQ(R(0xC00F90D8, 2), 0xFFFFu);
}

TEST_F(ModelTest, SidebandMessageHonoursByteEnables) {
  chipset.pcr.SetRegister(0x88, 0x20D8, 0x11223344);
  // The top byte selects port 0x88 and the low half is the register offset.
  W(0xC00F90D0, 0x880020D8);
  W(0xC00F90DC, 0);
  W(0xC00F90D8, 0x0700, 2);
  // The enables are the top four bits: 0x3 picks the low two bytes, so 0xAABBCCDD changes
  // 0x11223344 into 0x1122CCDD.
  W(0xC00F90DA, 0x3000, 2);  // bytes 0 and 1 only
  W(0xC00F90D4, 0xAABBCCDD);
  // Bit 0 starts the message, so address, enables and data must be in place first. The earlier
  // 0x0700 sent nothing, which the message count below confirms.
  W(0xC00F90D8, 0x0701, 2);
  EXPECT_EQ(chipset.pcr.Register(0x88, 0x20D8), 0x1122CCDDu);
  // Reading advances the state: the first read still shows busy, the next one does not.
  EXPECT_EQ(R(0xC00F90D8, 2), 0x0701u);  // busy for one read
  EXPECT_EQ(R(0xC00F90D8, 2), 0x0700u);
  ASSERT_EQ(chipset.p2sb.Messages().size(), 1u);
  EXPECT_EQ(chipset.p2sb.Messages()[0].routing, 0x3000);
}

TEST_F(ModelTest, PostCodesAreRecordedWithTheirTime) {
  board.Write(BusSpace::Io, kBoard.PostCodePort, 1, 0xA1);
  board.Clock().AdvanceNs(1000);
  board.Write(BusSpace::Io, kBoard.PostCodePort, 1, 0xA2);
  ASSERT_EQ(chipset.postCodes.Codes().size(), 2u);
  EXPECT_EQ(chipset.postCodes.Codes()[0].value, 0xA1);
  EXPECT_EQ(chipset.postCodes.Codes()[1].value, 0xA2);
  EXPECT_EQ(chipset.postCodes.Codes()[1].timeNs - chipset.postCodes.Codes()[0].timeNs, 1000u);
}

TEST_F(ModelTest, ConfigureNamesUnknownKeys) {
  struct Case {
    // A function for each case, because the models are unrelated types with a Configure of their
    // own.
    std::function<void(const nlohmann::json &)> configure;
    const char *json;
    const char *key;
  } cases[] = {
      {[&](const nlohmann::json &j) { chipset.Configure(j); }, R"({"pmtimer": {}})", "pmtimer"},
      {[&](const nlohmann::json &j) { chipset.pmTimer.Configure(j); }, R"({"speed": 1})", "speed"},
      {[&](const nlohmann::json &j) { chipset.pcr.Configure(j); }, R"({"regs": []})", "regs"},
      {[&](const nlohmann::json &j) { chipset.pcr.Configure(j); },
       R"({"registers": [{"pid": 1, "offset": 2, "val": 3}]})", "val"},
      {[&](const nlohmann::json &j) { chipset.lpc.Configure(j); }, R"({"deviceid": 1})",
       "deviceid"},
      {[&](const nlohmann::json &j) { chipset.p2sb.Configure(j); }, R"({"busy": 1})", "busy"},
      {[&](const nlohmann::json &j) { chipset.gpio.Configure(j); },
       R"({"pads": [{"pad": "0x080F0002", "level": 1}]})", "level"},
      {[&](const nlohmann::json &j) { chipset.postCodes.Configure(j); }, R"({"x": 1})", "x"},
  };
  for (const Case &c : cases) {
    try {
      c.configure(nlohmann::json::parse(c.json));
      // Reached when no exception was thrown. EXPECT_THROW would not give access to the message
      // checked below.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const std::runtime_error &e) {
      // The key is searched with its quotes; a bare x could match any word in the message.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.key + "\""), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(ModelTest, ScenarioConfigurationReachesEveryModel) {
  chipset.Configure(nlohmann::json::parse(R"({
    "pmTimer": {"start": "0xFFFFF0"},
    "pcr": {"registers": [{"pid": "0x72", "offset": "0xC210", "value": "0x1000"}]},
    "lpc": {"deviceId": "0x5180", "ioEnables": "0x3F0F", "regA0": 0},
    "p2sb": {"busyReadsAfter": 2, "completionStatus": 0},
    "gpio": {"pads": [{"pad": "0x080B0013", "owner": 1, "txLock": true, "dw0": "0x80000201"}]},
    "postCodes": {}
  })"));
  // The clock has not moved since Configure, so the count is still the start value.
  EXPECT_EQ(chipset.pmTimer.Count(), 0xFFFFF0u);
  EXPECT_EQ(chipset.pcr.Register(0x72, 0xC210), 0x1000u);
  EXPECT_EQ(chipset.lpc.DeviceId(), 0x5180);
  EXPECT_EQ(chipset.lpc.IoEnables(), 0x3F0F);
  EXPECT_EQ(chipset.gpio.Owner(0x080B0013), 1u);
  EXPECT_TRUE(chipset.gpio.TxLocked(0x080B0013));
  // Bit 1 follows the input level and not the configured dw0, so it is masked out.
  EXPECT_EQ(chipset.gpio.PadDw(0x080B0013, 0) & ~2u, 0x80000201u);
  // A pad number outside its group must throw instead of reaching some other pad's setting.
  EXPECT_THROW(chipset.gpio.SetOwner(0x080F000F, 0), std::out_of_range);
}

}  // namespace
