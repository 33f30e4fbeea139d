// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's time: Stall on the virtual clock and the
// real-time clock that follows it.
#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Checks that Stall moves the virtual clock by exactly the time asked for, and that GetTime
// derives the date from a start time plus the virtual time elapsed since. No real time passes.
TEST_F(FirmwareTest, StallAdvancesTheVirtualClockExactly) {
  EXPECT_EQ(bs->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(clock.NowNs(), 1000u);
  bs->Stall(255u * 1000000u);
  EXPECT_EQ(clock.NowNs(), 255000001000u);
}

TEST_F(FirmwareTest, GetTimeFollowsTheRtcAndVirtualTime) {
  struct Case {
    EFI_TIME start;
    uint64_t elapsedNs;
    uint16_t year;
    uint8_t month, day, hour, minute, second;
  };
  // Fractions are cut off: 999999999 ns is still second 0. 90061 s is one day, one hour, one
  // minute and one second. 2028 has a 29 February; 2100, a century year not divisible by 400, does
  // not.
  const Case cases[] = {
      {{2026, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0}, 999999999, 2026, 1, 1, 0, 0, 0},
      {{2026, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0}, 90061000000000ull, 2026, 1, 2, 1, 1, 1},
      {{2026, 12, 31, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2027, 1, 1, 0, 0, 0},
      {{2028, 2, 28, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2028, 2, 29, 0, 0, 0},
      {{2100, 2, 28, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2100, 3, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Setting the RTC starts a new count from the present virtual time, so the time advanced by
    // earlier cases does not add up.
    fw.SetRtc(c.start);
    clock.AdvanceNs(c.elapsedNs);
    EFI_TIME t{};
    EFI_TIME_CAPABILITIES caps{};
    ASSERT_EQ(rt->GetTime(&t, &caps), EFI_SUCCESS);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(t.TimeZone, c.start.TimeZone);
    EXPECT_EQ(caps.Resolution, 1u);
  }
}

TEST_F(FirmwareTest, GetTimeDefaultsAndInjectedFailure) {
  EFI_TIME t{};
  ASSERT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2026);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 1);
  EXPECT_EQ(t.Hour, 0);
  fw.FailGetTime(EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_DEVICE_ERROR);
  // EFI_SUCCESS as the injected status means no failure.
  fw.FailGetTime(EFI_SUCCESS);
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace simtest
