// SPDX-License-Identifier: BSD-2-Clause-Patent
// The chipset's address map: pages entered as windows are reached at their
// mapped address, each on its own; everything else at its physical one.
#include <gtest/gtest.h>

#include "chipset/gpio_lock.h"
#include "chipset/gpio_pad.h"
#include "chipset/gpio_pad_pages.h"
#include "chipset/mmio_map.h"
#include "tests/unit/chipset/chipset_fixture.h"

namespace {

using chipset_test::ChipsetTest;

constexpr GpioPad kCommandActivityPad = 0x080B0013;

class MmioMapTest : public ChipsetTest {
 protected:
  MmioMapTest() { ResetChipsetMmioMapState(); }
  ~MmioMapTest() override { ResetChipsetMmioMapState(); }
  static void MoveWindow(uint32_t index, uint64_t to) {
    ChipsetMmioMapWindow(index)->Mapped = reinterpret_cast<void *>(to);
  }
};

TEST_F(MmioMapTest, WindowsTranslateOnlyTheirOwnAddresses) {
  ASSERT_TRUE(ChipsetMmioMapAdd(0xE06B0000, 0x1000));
  ASSERT_TRUE(ChipsetMmioMapAdd(0xC00F9000, 0x1000));
  // Entered windows start at their physical addresses.
  EXPECT_EQ(ChipsetMmioAddress(0xE06B09C0), 0xE06B09C0u);
  MoveWindow(0, 0xFFFF000000002000);
  MoveWindow(1, 0xFFFF000000000000);
  struct Case {
    uint64_t physical;
    uint64_t reached;
  } cases[] = {
      {0xE06B0000, 0xFFFF000000002000}, {0xE06B0FFF, 0xFFFF000000002FFF},
      {0xC00F90D8, 0xFFFF0000000000D8}, {0xE06B1000, 0xE06B1000},  // the next page: not a window
      {0xE06AFFFC, 0xE06AFFFC},         {0xC00F8002, 0xC00F8002},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChipsetMmioAddress(c.physical), c.reached) << std::hex << c.physical;
}

TEST_F(MmioMapTest, RefusedWindowsAreNotEntered) {
  EXPECT_FALSE(ChipsetMmioMapAdd(0xE06B0000, 0));
  EXPECT_FALSE(ChipsetMmioMapAdd(0xFFFFFFFFFFFFF000, 0x2000));  // wraps
  ASSERT_TRUE(ChipsetMmioMapAdd(0xE06B0000, 0x2000));
  EXPECT_FALSE(ChipsetMmioMapAdd(0xE06B1000, 0x1000));  // overlaps
  EXPECT_FALSE(ChipsetMmioMapAdd(0xE06AF000, 0x2000));
  for (uint64_t i = 1; i < kChipsetMmioWindowMax; ++i) {
    EXPECT_TRUE(ChipsetMmioMapAdd(0x10000000 + i * 0x1000, 0x1000));
  }
  EXPECT_FALSE(ChipsetMmioMapAdd(0x20000000, 0x1000));  // full
  EXPECT_EQ(ChipsetMmioMapCount(), kChipsetMmioWindowMax);
  EXPECT_EQ(ChipsetMmioMapWindow(kChipsetMmioWindowMax), nullptr);
}

// The command-activity pad's pages, as the board profile and the group
// table place them, and the pad service going through them once they moved:
// a locked pad is driven over both, at the new addresses only.
TEST_F(MmioMapTest, ThePadServiceReachesALockedPadThroughMovedPages) {
  constexpr ChipsetPageRange pad = GpioPadPages::PadPcrPages(kCommandActivityPad);
  constexpr ChipsetPageRange bridge = GpioPadPages::SidebandBridgePage();
  EXPECT_EQ(pad.Base, 0xE06B0000u);
  EXPECT_EQ(pad.Length, 0x1000u);
  EXPECT_EQ(bridge.Base, 0xC00F9000u);
  EXPECT_EQ(bridge.Length, 0x1000u);

  chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
  chipset.gpio.SetInput(kCommandActivityPad, false);
  chipset.gpio.SetTxLock(kCommandActivityPad, true);
  ASSERT_TRUE(ChipsetMmioMapAdd(pad.Base, pad.Length));
  ASSERT_TRUE(ChipsetMmioMapAdd(bridge.Base, bridge.Length));
  MoveWindow(0, 0x7000000000);
  MoveWindow(1, 0x6000000000);
  board.SetVirtualMmioMap(
      {{0x7000000000, pad.Base, pad.Length}, {0x6000000000, bridge.Base, bridge.Length}});
  ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_SUCCESS);
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0), 0x80000200u);
  EXPECT_EQ(chipset.p2sb.Messages().size(), 2u);  // unlocked and relocked
  EXPECT_TRUE(chipset.gpio.PadBit(kCommandActivityPad, sim::GpioCommunities::kTxLock));
  // Another group's pad is outside both windows: it faults.
  EXPECT_THROW((void)GpioDrivePadOutput(0x080F0002, 0), sim::UnmappedMmioAccess);
  board.ClearVirtualMmioMap();
}

// Windows that touch an entered one without overlapping it are entered;
// every entered window, not only the first, refuses an overlap.
TEST_F(MmioMapTest, AdjacentWindowsAreEnteredOverlapsWithAnyAreNot) {
  ASSERT_TRUE(ChipsetMmioMapAdd(0xE06B0000, 0x1000));
  ASSERT_TRUE(ChipsetMmioMapAdd(0xC00F9000, 0x1000));
  EXPECT_FALSE(ChipsetMmioMapAdd(0xC00F9FFF, 0x1000));  // overlaps the second window
  EXPECT_TRUE(ChipsetMmioMapAdd(0xE06AF000, 0x1000));   // ends where the first begins
  EXPECT_TRUE(ChipsetMmioMapAdd(0xC00FA000, 0x1000));   // begins where the second ends
  EXPECT_EQ(ChipsetMmioMapCount(), 4u);
}

}  // namespace
