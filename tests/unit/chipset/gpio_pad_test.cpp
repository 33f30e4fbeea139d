// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO pad service, observed on the PCR window and the GPIO community model.
#include <gtest/gtest.h>

#include "chipset/gpio_lock.h"
#include "chipset/gpio_pad.h"
#include "tests/unit/chipset/chipset_fixture.h"

namespace {

using chipset_test::Access;
using chipset_test::ChipsetTest;
using chipset_test::R32;
using chipset_test::W16;
using chipset_test::W32;
using sim::GpioCommunities;

constexpr GpioPad kBmcReadyPad = 0x080F0002;
constexpr GpioPad kWaitBypassPad = 0x08050016;
constexpr GpioPad kCommandActivityPad = 0x080B0013;

class GpioPadTest : public ChipsetTest {
 protected:
  // Every register the configuration of pad touches reads as fill; locks clear.
  void Fill(GpioPad pad, uint32_t fill) {
    for (unsigned k = 0; k < 4; ++k) {
      chipset.gpio.SetPadDw(pad, k, fill);
    }
    chipset.gpio.SetInput(pad, fill != 0);
    const unsigned group = (pad >> 16) & 0x1F;
    const uint8_t pid = static_cast<uint8_t>(chipset.gpio.Layout(group, GpioCommunities::kPid));
    for (auto column : {GpioCommunities::kHostOwnership, GpioCommunities::kGpeEnable,
                        GpioCommunities::kNmiEnable, GpioCommunities::kSmiEnable}) {
      chipset.gpio.SetRegister(pid, chipset.gpio.Layout(group, column), fill);
    }
  }
};

// The configurations the board uses: Word1 0x00001E01 for all three.
struct PadConfigCase {
  GpioPad pad;
  uint32_t word0;
  uint32_t fill;
  std::vector<Access> writes;
};

class GpioConfigurePadTable : public GpioPadTest,
                              public ::testing::WithParamInterface<PadConfigCase> {};

// With every register reading 0 the writes show the values; with every
// register reading all ones they show ~mask | value.
TEST_P(GpioConfigurePadTable, WritesExactlyTheFieldsOfTheConfiguration) {
  const PadConfigCase &c = GetParam();
  Fill(c.pad, c.fill);
  const GpioPadConfig config{c.word0, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(c.pad, &config), EFI_SUCCESS);
  EXPECT_EQ(Writes(), c.writes);
  EXPECT_TRUE(chipset.p2sb.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BoardPads, GpioConfigurePadTable,
    ::testing::Values(PadConfigCase{kBmcReadyPad,
                                    0x030085E1,
                                    0,
                                    {W32(0xE06A0910, 0x40000100), W32(0xE06A0914, 0),
                                     W32(0xE06A0918, 0), W32(0xE06A0158, 0x00000004),
                                     W32(0xE06A0268, 0), W32(0xE06A02E8, 0), W32(0xE06A02A8, 0)}},
                      PadConfigCase{kBmcReadyPad,
                                    0x030085E1,
                                    0xFFFFFFFF,
                                    {W32(0xE06A0910, 0x7F61E1FF), W32(0xE06A0914, 0xFFFFC3FF),
                                     W32(0xE06A0918, 0xFFFFFFFF), W32(0xE06A0158, 0xFFFFFFFF),
                                     W32(0xE06A0268, 0xFFFFFFFB), W32(0xE06A02E8, 0xFFFFFFFB),
                                     W32(0xE06A02A8, 0xFFFFFFFB)}},
                      PadConfigCase{kWaitBypassPad,
                                    0x050085E1,
                                    0,
                                    {W32(0xE06D0860, 0x80000100), W32(0xE06D0864, 0),
                                     W32(0xE06D0868, 0), W32(0xE06D0150, 0x00400000),
                                     W32(0xE06D0260, 0), W32(0xE06D02E0, 0), W32(0xE06D02A0, 0)}},
                      PadConfigCase{kWaitBypassPad,
                                    0x050085E1,
                                    0xFFFFFFFF,
                                    {W32(0xE06D0860, 0xBF61E1FF), W32(0xE06D0864, 0xFFFFC3FF),
                                     W32(0xE06D0868, 0xFFFFFFFF), W32(0xE06D0150, 0xFFFFFFFF),
                                     W32(0xE06D0260, 0xFFBFFFFF), W32(0xE06D02E0, 0xFFBFFFFF),
                                     W32(0xE06D02A0, 0xFFBFFFFF)}},
                      PadConfigCase{kCommandActivityPad,
                                    0x0500E2E1,
                                    0,
                                    {W32(0xE06B09C0, 0x80000201), W32(0xE06B09C4, 0),
                                     W32(0xE06B09C8, 0), W32(0xE06B0158, 0x00080000),
                                     W32(0xE06B0268, 0), W32(0xE06B02E8, 0), W32(0xE06B02A8, 0)}},
                      PadConfigCase{kCommandActivityPad,
                                    0x0500E2E1,
                                    0xFFFFFFFF,
                                    {W32(0xE06B09C0, 0xBFE1E2FF), W32(0xE06B09C4, 0xFFFFC3FF),
                                     W32(0xE06B09C8, 0xFFFFFFFF), W32(0xE06B0158, 0xFFFFFFFF),
                                     W32(0xE06B0268, 0xFFF7FFFF), W32(0xE06B02E8, 0xFFF7FFFF),
                                     W32(0xE06B02A8, 0xFFF7FFFF)}}));

TEST_F(GpioPadTest, ConfigureReadsOwnerAndLocksBeforeEachWriteInOrder) {
  Fill(kBmcReadyPad, 0);
  const GpioPadConfig config{0x030085E1, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(kBmcReadyPad, &config), EFI_SUCCESS);
  const std::vector<Access> expected = {
      R32(0xE06A00B0, 0),                                                            // ownership
      R32(0xE06A0120, 0), R32(0xE06A0910, 0),          W32(0xE06A0910, 0x40000100),  // DW0
      R32(0xE06A0120, 0), R32(0xE06A0914, 0),          W32(0xE06A0914, 0),           // DW1
      R32(0xE06A0918, 0), W32(0xE06A0918, 0),                               // DW2 unchanged
      R32(0xE06A0158, 0), W32(0xE06A0158, 0x00000004),                      // host ownership
      R32(0xE06A0120, 0), R32(0xE06A0268, 0),          W32(0xE06A0268, 0),  // GPE enable
      R32(0xE06A0120, 0), R32(0xE06A02E8, 0),          W32(0xE06A02E8, 0),  // NMI enable
      R32(0xE06A0120, 0), R32(0xE06A02A8, 0),          W32(0xE06A02A8, 0),  // SMI enable
  };
  EXPECT_EQ(Traffic(), expected);
}

TEST_F(GpioPadTest, OutputPadAlsoReadsItsTxLock) {
  Fill(kCommandActivityPad, 0);
  const GpioPadConfig config{0x0500E2E1, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(kCommandActivityPad, &config), EFI_SUCCESS);
  const std::vector<Access> dw0 = {R32(0xE06B0120, 0), R32(0xE06B0124, 0), R32(0xE06B09C0, 0),
                                   W32(0xE06B09C0, 0x80000201)};
  const std::vector<Access> traffic = Traffic();
  ASSERT_GE(traffic.size(), 5u);
  EXPECT_EQ(std::vector<Access>(traffic.begin() + 1, traffic.begin() + 5), dw0);
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0), 0x80000201u);
}

TEST_F(GpioPadTest, PadValidity) {
  struct Case {
    GpioPad pad;
    bool valid;
  } cases[] = {
      {0x080F0002, true},  {0x08050016, true},  {0x080B0013, true},  {0x090F0002, false},  // tag 9
      {0x08140000, false},                       // group 20
      {0x080F000E, true},  {0x080F000F, false},  // group 15 has 15 pads
      {0x080C0053, true},  {0x080C0054, false},  // group 12 has 84 pads
      {0x08000018, true},  {0x08000019, false}, {0x00000000, false},
  };
  FailOnAnyAccess();
  for (const Case &c : cases) {
    EXPECT_EQ(GpioPadIsValid(c.pad), c.valid) << std::hex << c.pad;
  }
}

TEST_F(GpioPadTest, InvalidPadsAreRefusedWithoutAnyAccess) {
  const GpioPadConfig config{0x030085E1, 0x00001E01};
  FailOnAnyAccess();
  for (GpioPad pad : {0x090F0002u, 0x08140000u, 0x080F000Fu, 0x081F0000u}) {
    uint32_t value = 0xA5A5A5A5;
    EXPECT_EQ(GpioConfigurePad(pad, &config), EFI_UNSUPPORTED);
    EXPECT_EQ(GpioReadPadInput(pad, &value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioDrivePadOutput(pad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioGetPadOwner(pad, &value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(value, 0xA5A5A5A5u);
    EXPECT_FALSE(GpioPadIsHostOwned(pad));
    GpioWritePadConfigDword(pad, 0, 0, 0);
    // The pad is judged before the configuration is looked at.
    EXPECT_EQ(GpioConfigurePad(pad, nullptr), EFI_UNSUPPORTED);
  }
  // A dword index beyond DW3 would reach the next pad's registers.
  GpioWritePadConfigDword(kBmcReadyPad, 4, 0, 0);
}

TEST_F(GpioPadTest, NullArgumentsAndBadOutputValuesTouchNothing) {
  FailOnAnyAccess();
  EXPECT_EQ(GpioConfigurePad(kBmcReadyPad, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadPadInput(kBmcReadyPad, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioGetPadOwner(kBmcReadyPad, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioDrivePadOutput(kCommandActivityPad, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0x100), EFI_INVALID_PARAMETER);
}

TEST_F(GpioPadTest, OwnerIsTheLowTwoBitsOfThePadsNibble) {
  // Group 12 pad 0x45 = 69: ownership register 0xBC + (69 >> 3) * 4 = 0xDC, nibble 5.
  chipset.gpio.SetRegister(0x6B, 0xDC, 0x00600000);
  uint32_t owner = 0xFF;
  EXPECT_EQ(GpioGetPadOwner(0x080C0045, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 2u);
  EXPECT_EQ(Traffic(), (std::vector<Access>{R32(0xE06B00DC, 0x00600000)}));
  chipset.gpio.SetRegister(0x6B, 0xDC, 0x00C00000);  // bits above the owner are ignored
  EXPECT_TRUE(GpioPadIsHostOwned(0x080C0045));
}

TEST_F(GpioPadTest, PadsOwnedByOthersAreRefusedAndNothingIsWritten) {
  const GpioPadConfig config{0x0500E2E1, 0x00001E01};
  for (uint32_t owner : {1u, 2u, 3u}) {
    chipset.gpio.SetOwner(kCommandActivityPad, owner);
    board.ClearTraffic();
    uint32_t value = 0xA5;
    EXPECT_EQ(GpioConfigurePad(kCommandActivityPad, &config), EFI_UNSUPPORTED);
    EXPECT_EQ(GpioReadPadInput(kCommandActivityPad, &value), EFI_UNSUPPORTED);
    EXPECT_EQ(value, 0xA5u);
    EXPECT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_UNSUPPORTED);
    EXPECT_TRUE(Writes().empty()) << "owner " << owner;
    EXPECT_FALSE(GpioPadIsHostOwned(kCommandActivityPad));
  }
}

TEST_F(GpioPadTest, ReadInputFollowsThePadLevelOverTime) {
  chipset.gpio.SetInput(kBmcReadyPad, true);
  chipset.gpio.ScheduleInput(kBmcReadyPad, 5000000000ull, false);  // low after 5 s
  uint32_t value = 7;
  ASSERT_EQ(GpioReadPadInput(kBmcReadyPad, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1u);
  board.Clock().AdvanceNs(5000000000ull);
  ASSERT_EQ(GpioReadPadInput(kBmcReadyPad, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Only the owner and DW0 are read, nothing is written.
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(WasRead(0xE06A0910));
}

TEST_F(GpioPadTest, DriveOutputChangesOnlyBitZero) {
  chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
  chipset.gpio.SetInput(kCommandActivityPad, false);
  ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_SUCCESS);
  EXPECT_EQ(Traffic(),
            (std::vector<Access>{R32(0xE06B00B8, 0), R32(0xE06B0124, 0),
                                 R32(0xE06B09C0, 0x80000201), W32(0xE06B09C0, 0x80000200)}));
  ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 1), EFI_SUCCESS);
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0), 0x80000201u);
  // Only bit 0 changes, so only the output lock is consulted.
  EXPECT_FALSE(WasRead(0xE06B0120));
}

// Unlocked around the write, relocked after it, by sideband message.
TEST_F(GpioPadTest, DriveOutputOfTxLockedPadUnlocksAndRelocksIt) {
  chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
  chipset.gpio.SetInput(kCommandActivityPad, false);
  chipset.gpio.SetRegister(0x6B, 0x124, 0x00080001);  // pads 19 and 0 locked
  ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_SUCCESS);
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0) & 1, 0u);
  EXPECT_EQ(chipset.gpio.Register(0x6B, 0x124), 0x00080001u);
  const auto &messages = chipset.p2sb.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].pid, 0x6B);
  EXPECT_EQ(messages[0].offset, 0x124u);
  EXPECT_EQ(messages[0].opcode, 0x07);
  EXPECT_EQ(messages[0].data, 0x00000001u);
  EXPECT_EQ(messages[1].offset, 0x124u);
  EXPECT_EQ(messages[1].data, 0x00080001u);
  // The pad write lies between the two messages' data writes.
  std::vector<size_t> data, pad;
  const std::vector<Access> traffic = Traffic();
  for (size_t i = 0; i < traffic.size(); ++i) {
    if (traffic[i].write && traffic[i].address == 0xC00F90D4) data.push_back(i);
    if (traffic[i].write && traffic[i].address == 0xE06B09C0) pad.push_back(i);
  }
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(pad.size(), 1u);
  EXPECT_LT(data[0], pad[0]);
  EXPECT_LT(pad[0], data[1]);
  EXPECT_EQ(traffic[pad[0]], W32(0xE06B09C0, 0x80000200));
}

// A write that changes the output and other bits of a pad with both locks
// set bridges both: unlocked configuration first, then output, and
// relocked in that same order once the pad is written.
TEST_F(GpioPadTest, PadWithBothLocksIsUnlockedAndRelockedConfigurationFirst) {
  chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
  chipset.gpio.SetInput(kCommandActivityPad, false);
  chipset.gpio.SetConfigLock(kCommandActivityPad, true);
  chipset.gpio.SetTxLock(kCommandActivityPad, true);
  GpioWritePadConfigDword(kCommandActivityPad, 0, ~0x00000301u, 0x00000100);
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0), 0x80000100u);
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 0u);
  EXPECT_TRUE(chipset.gpio.ConfigLocked(kCommandActivityPad));
  EXPECT_TRUE(chipset.gpio.PadBit(kCommandActivityPad, GpioCommunities::kTxLock));
  // (offset, data) of each lock message.
  std::vector<std::pair<uint32_t, uint32_t>> sent;
  for (const auto &m : chipset.p2sb.Messages()) sent.emplace_back(m.offset, m.data);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x120, 0x00000000},
      {0x124, 0x00000000},  // unlock configuration, then output
      {0x120, 0x00080000},
      {0x124, 0x00080000},  // relock configuration, then output
  };
  EXPECT_EQ(sent, expected);
}

TEST_F(GpioPadTest, ConfigureOfConfigLockedPadBridgesTheLockAndTakesEffect) {
  Fill(kBmcReadyPad, 0);
  chipset.gpio.SetConfigLock(kBmcReadyPad, true);
  const GpioPadConfig config{0x030085E1, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(kBmcReadyPad, &config), EFI_SUCCESS);
  EXPECT_EQ(chipset.gpio.PadDw(kBmcReadyPad, 0), 0x40000100u);
  EXPECT_TRUE(chipset.gpio.ConfigLocked(kBmcReadyPad));
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 0u);
  // DW0 and DW1 each unlock and relock pad 2; the three enable writes do the
  // same for the dword's locked pads.
  const auto &messages = chipset.p2sb.Messages();
  ASSERT_EQ(messages.size(), 10u);
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].offset, 0x120u);
    EXPECT_EQ(messages[i].data, i % 2 == 0 ? 0x00000000u : 0x00000004u) << i;
  }
}

// A failed unlock does not stop the write; the locked pad keeps its value.
TEST_F(GpioPadTest, AbsentBridgeStillWritesThePadWhichKeepsItsValue) {
  chipset.p2sb.SetPresent(false);
  chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
  chipset.gpio.SetInput(kCommandActivityPad, false);
  chipset.gpio.SetTxLock(kCommandActivityPad, true);
  ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<Access>{W32(0xE06B09C0, 0x80000200)}));
  EXPECT_EQ(chipset.gpio.PadDw(kCommandActivityPad, 0), 0x80000201u);
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 1u);
}

struct BuildCase {
  GpioPad pad;
  uint32_t word0;
  uint32_t word1;
  EFI_STATUS status;
  uint32_t value0, mask0, value1, mask1;
};

TEST(GpioBuildPadConfig, FieldsAndResetCodes) {
  constexpr GpioPad g0 = 0x08000000;  // group 0
  constexpr GpioPad g8 = 0x08080003;  // group 8
  const BuildCase cases[] = {
      // reset codes
      {g0, 0x00000000, 0, EFI_SUCCESS, 0, 0, 0, 0},
      {g0, 0x01000000, 0, EFI_SUCCESS, 0x00000000, 0xC0000000, 0, 0},
      {g8, 0x01000000, 0, EFI_SUCCESS, 0xC0000000, 0xC0000000, 0, 0},
      {g0, 0x03000000, 0, EFI_SUCCESS, 0x40000000, 0xC0000000, 0, 0},
      {g8, 0x03000000, 0, EFI_SUCCESS, 0x40000000, 0xC0000000, 0, 0},
      {g0, 0x05000000, 0, EFI_SUCCESS, 0x80000000, 0xC0000000, 0, 0},
      {g0, 0x07000000, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
      {g8, 0x07000000, 0, EFI_SUCCESS, 0x00000000, 0xC0000000, 0, 0},
      {g0, 0x09000000, 0, EFI_SUCCESS, 0xC0000000, 0xC0000000, 0, 0},
      {g8, 0x09000000, 0, EFI_SUCCESS, 0xC0000000, 0xC0000000, 0, 0},
      {g0, 0x02000000, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
      {g8, 0x0B000000, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
      {g0, 0x41000000, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
      {g0, 0x80000000, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
      // pad mode: DW0 12:10 := Word0 3-1
      {g0, 0x00000001, 0, EFI_SUCCESS, 0x00000000, 0x00001C00, 0, 0},
      {g0, 0x0000000B, 0, EFI_SUCCESS, 0x00001400, 0x00001C00, 0, 0},
      {g0, 0x0000000E, 0, EFI_SUCCESS, 0x00001C00, 0x00001C00, 0, 0},
      // direction: TX disable := bit 8, RX disable := bit 9
      {g0, 0x00000080, 0, EFI_SUCCESS, 0x00000000, 0x00000300, 0, 0},
      {g0, 0x00000180, 0, EFI_SUCCESS, 0x00000100, 0x00000300, 0, 0},
      {g0, 0x00000280, 0, EFI_SUCCESS, 0x00000200, 0x00000300, 0, 0},
      // inversion
      {g0, 0x00000400, 0, EFI_SUCCESS, 0x00000000, 0x00800000, 0, 0},
      {g0, 0x00000C00, 0, EFI_SUCCESS, 0x00800000, 0x00800000, 0, 0},
      // output state
      {g0, 0x00002000, 0, EFI_SUCCESS, 0x00000000, 0x00000001, 0, 0},
      {g0, 0x00006000, 0, EFI_SUCCESS, 0x00000001, 0x00000001, 0, 0},
      // routing: DW0 20:17 := Word0 19-16
      {g0, 0x00008000, 0, EFI_SUCCESS, 0x00000000, 0x001E0000, 0, 0},
      {g0, 0x000A8000, 0, EFI_SUCCESS, 0x00140000, 0x001E0000, 0, 0},
      {g0, 0x000F8000, 0, EFI_SUCCESS, 0x001E0000, 0x001E0000, 0, 0},
      // trigger: DW0 26:25 := Word0 22-21
      {g0, 0x00100000, 0, EFI_SUCCESS, 0x00000000, 0x06000000, 0, 0},
      {g0, 0x00500000, 0, EFI_SUCCESS, 0x04000000, 0x06000000, 0, 0},
      {g0, 0x00700000, 0, EFI_SUCCESS, 0x06000000, 0x06000000, 0, 0},
      // termination: DW1 13:10 := Word1 4-1
      {g0, 0, 0x00000001, EFI_SUCCESS, 0, 0, 0x00000000, 0x00003C00},
      {g0, 0, 0x00000015, EFI_SUCCESS, 0, 0, 0x00002800, 0x00003C00},
      {g0, 0, 0x00000003, EFI_SUCCESS, 0, 0, 0x00000400, 0x00003C00},
      // lock code is not a field
      {g0, 0, 0x00001E00, EFI_SUCCESS, 0, 0, 0, 0},
      // input raw override: DW0 bit 28 := Word1 bit 14
      {g0, 0, 0x00002000, EFI_SUCCESS, 0x00000000, 0x10000000, 0, 0},
      {g0, 0, 0x00006000, EFI_SUCCESS, 0x10000000, 0x10000000, 0, 0},
      // host ownership is not a DW field
      {g0, 0x00000060, 0, EFI_SUCCESS, 0, 0, 0, 0},
      // the board's three configurations
      {0x080F0002, 0x030085E1, 0x00001E01, EFI_SUCCESS, 0x40000100, 0xC09E1F00, 0, 0x00003C00},
      {0x08050016, 0x050085E1, 0x00001E01, EFI_SUCCESS, 0x80000100, 0xC09E1F00, 0, 0x00003C00},
      {0x080B0013, 0x0500E2E1, 0x00001E01, EFI_SUCCESS, 0x80000201, 0xC01E1F01, 0, 0x00003C00},
  };
  for (const BuildCase &c : cases) {
    // The arrays are ORed into, and entries 2 and 3 stay as they were.
    uint32_t value[4] = {0, 0, 0x11111111, 0x22222222};
    uint32_t mask[4] = {0, 0, 0x33333333, 0x44444444};
    const GpioPadConfig config{c.word0, c.word1};
    EXPECT_EQ(GpioBuildPadConfig(c.pad, &config, value, mask), c.status)
        << std::hex << c.pad << " " << c.word0 << " " << c.word1;
    EXPECT_EQ(value[0], c.value0) << std::hex << c.word0 << " " << c.word1;
    EXPECT_EQ(mask[0], c.mask0) << std::hex << c.word0 << " " << c.word1;
    EXPECT_EQ(value[1], c.value1) << std::hex << c.word0 << " " << c.word1;
    EXPECT_EQ(mask[1], c.mask1) << std::hex << c.word0 << " " << c.word1;
    EXPECT_EQ(value[2], 0x11111111u);
    EXPECT_EQ(value[3], 0x22222222u);
    EXPECT_EQ(mask[2], 0x33333333u);
    EXPECT_EQ(mask[3], 0x44444444u);
  }
  uint32_t value[4] = {0x100, 0, 0, 0};
  uint32_t mask[4] = {0x200, 0, 0, 0};
  const GpioPadConfig config{0x03000000, 0};
  ASSERT_EQ(GpioBuildPadConfig(g0, &config, value, mask), EFI_SUCCESS);
  EXPECT_EQ(value[0], 0x40000100u);
  EXPECT_EQ(mask[0], 0xC0000200u);
}

TEST_F(GpioPadTest, ResetCodeReachesThePadInGroupEight) {
  constexpr GpioPad pad = 0x08080003;  // group 8, PID 0x6C, DW0 at 0x700 + 3 * 16
  chipset.gpio.SetPadDw(pad, 0, 0);
  chipset.gpio.SetInput(pad, false);
  const GpioPadConfig config{0x01000001, 0};
  ASSERT_EQ(GpioConfigurePad(pad, &config), EFI_SUCCESS);
  EXPECT_EQ(Writes()[0], W32(0xE06C0730, 0xC0000000));
}

// A rejected reset code refuses the whole configuration: nothing is read or written.
TEST_F(GpioPadTest, RejectedResetCodeWritesNothing) {
  FailOnAnyAccess();
  for (uint32_t word0 : {0x070085E1u, 0x020085E1u, 0xFF0085E1u}) {
    const GpioPadConfig config{word0, 0x00001E01};
    EXPECT_EQ(GpioConfigurePad(kBmcReadyPad, &config), EFI_INVALID_PARAMETER) << std::hex << word0;
  }
}

TEST_F(GpioPadTest, SciRoutingNeedsTheLockPattern) {
  struct Case {
    const char *name;
    uint32_t word0;
    uint32_t word1;
    EFI_STATUS status;
    uint32_t dw0;
    bool gpeEnabled;
  } cases[] = {
      // Routing code bits 15 and 18: routed to SCI, GPE enable set.
      {"SCI route with the lock pattern", 0x030485E1, 0x00001E01, EFI_SUCCESS, 0x40080100, true},
      {"SCI route without it", 0x030485E1, 0x00000201, EFI_INVALID_PARAMETER, 0, false},
      {"SCI route alone", 0x00048000, 0x00000000, EFI_INVALID_PARAMETER, 0, false},
      // Either bit alone is not the SCI pattern: the check needs both. The
      // route field and the enable bits are programmed from them all the same.
      {"bit 18 without bit 15", 0x030405E1, 0x00000201, EFI_SUCCESS, 0x40080100, true},
      {"bit 15 without bit 18", 0x030085E1, 0x00000201, EFI_SUCCESS, 0x40000100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kBmcReadyPad, 0);
    board.ClearTraffic();
    const GpioPadConfig config{c.word0, c.word1};
    EXPECT_EQ(GpioConfigurePad(kBmcReadyPad, &config), c.status);
    if (c.status != EFI_SUCCESS) {
      EXPECT_TRUE(board.Traffic().empty());  // refused before any access
      continue;
    }
    EXPECT_EQ(chipset.gpio.PadDw(kBmcReadyPad, 0), c.dw0);
    EXPECT_EQ(chipset.gpio.PadBit(kBmcReadyPad, GpioCommunities::kGpeEnable), c.gpeEnabled);
  }
}

TEST_F(GpioPadTest, SmiRoutingForcesHostOwnership) {
  struct Case {
    uint32_t word0;
    uint32_t hostOwnWritten;
    bool smiEnabled;
  } cases[] = {
      {0x03028021, 0x00000004, true},   // SMI route, ownership code 0x1 (ACPI): still GPIO driver
      {0x00028020, 0x00000004, true},   // the same with no other field
      {0x03000021, 0x00000000, false},  // no SMI route: code 0x1 clears the bit
      {0x03000061, 0x00000004, false},  // code 0x3 sets it
      {0x03000001, 0x00000004, false},  // code 0 leaves it (it was set)
      // Either bit alone is not the SMI pattern: code 0x1 holds.
      {0x03020021, 0x00000000, true},   // bit 17 without bit 15
      {0x03008021, 0x00000000, false},  // bit 15 without bit 17
  };
  for (const Case &c : cases) {
    Fill(kBmcReadyPad, 0);
    chipset.gpio.SetHostOwned(kBmcReadyPad, c.word0 == 0x03000001);
    board.ClearTraffic();
    const GpioPadConfig config{c.word0, 0};
    ASSERT_EQ(GpioConfigurePad(kBmcReadyPad, &config), EFI_SUCCESS);
    bool found = false;
    for (const Access &a : Writes()) {
      if (a.address == 0xE06A0158) {
        EXPECT_EQ(a.value, c.hostOwnWritten) << std::hex << c.word0;
        found = true;
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(chipset.gpio.PadBit(kBmcReadyPad, GpioCommunities::kSmiEnable), c.smiEnabled);
  }
}

TEST_F(GpioPadTest, RoutingCodeDrivesTheThreeEnableBits) {
  Fill(kWaitBypassPad, 0);
  // Routing bits 15, 16 (NMI), 17 (SMI), 18 (GPE); Word1 carries the SCI lock pattern.
  const GpioPadConfig config{0x050785E1, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(kWaitBypassPad, &config), EFI_SUCCESS);
  EXPECT_TRUE(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kGpeEnable));
  EXPECT_TRUE(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kNmiEnable));
  EXPECT_TRUE(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kSmiEnable));
  // Without routing bit 15 the enables are left alone.
  chipset.gpio.SetRegister(0x6D, 0x260, 0x00400000);
  const GpioPadConfig keep{0x050085E1 & ~0x8000u, 0x00001E01};
  ASSERT_EQ(GpioConfigurePad(kWaitBypassPad, &keep), EFI_SUCCESS);
  EXPECT_TRUE(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kGpeEnable));
}

TEST_F(GpioPadTest, GroupDwordValidity) {
  struct Case {
    uint32_t groupId, dword;
    bool valid;
  } cases[] = {
      {0x800, 0, true}, {0x800, 1, false},                     // 25 pads
      {0x80C, 0, true}, {0x80C, 2, true},  {0x80C, 3, false},  // 84 pads
      {0x813, 0, true}, {0x814, 0, false}, {0x7FF, 0, false}, {0x00C, 0, false}, {0x90C, 0, false},
  };
  FailOnAnyAccess();
  for (const Case &c : cases) {
    EXPECT_EQ(GpioGroupDwordIsValid(c.groupId, c.dword), c.valid)
        << std::hex << c.groupId << " " << c.dword;
  }
}

TEST_F(GpioPadTest, ReadGroupRegisterAddressesAndRefusals) {
  struct Case {
    GpioRegisterKind kind;
    uint32_t groupId, dword;
    uint64_t address;
  } cases[] = {
      {HostOwnership, 0x80C, 2, 0xE06B0164}, {GpeEnable, 0x80C, 1, 0xE06B0270},
      {GpeStatus, 0x808, 0, 0xE06C0240},     {SmiEnable, 0x813, 0, 0xE06902A8},
      {SmiStatus, 0x801, 0, 0xE06E0284},     {NmiEnable, 0x810, 0, 0xE06A02EC},
      {PadConfigLock, 0x80C, 2, 0xE06B0138}, {PadConfigLockTx, 0x80C, 2, 0xE06B013C},
      {PadConfigLock, 0x80C, 1, 0xE06B0130}, {PadConfigLockTx, 0x80C, 0, 0xE06B012C},
  };
  for (const Case &c : cases) {
    board.ClearTraffic();
    uint32_t value = 0;
    EXPECT_EQ(GpioReadGroupRegister(c.kind, c.groupId, c.dword, &value), EFI_SUCCESS);
    ASSERT_EQ(Traffic().size(), 1u);
    EXPECT_EQ(Traffic()[0].address, c.address) << c.kind;
  }
  FailOnAnyAccess();
  uint32_t value = 0;
  EXPECT_EQ(GpioReadGroupRegister(static_cast<GpioRegisterKind>(8), 0x800, 0, &value),
            EFI_UNSUPPORTED);
  EXPECT_EQ(GpioReadGroupRegister(GpeEnable, 0x814, 0, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadGroupRegister(GpeEnable, 0x800, 1, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadGroupRegister(GpeEnable, 0x800, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioUpdateGroupRegister(PadConfigLock, 0x800, 0, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioUpdateGroupRegister(PadConfigLockTx, 0x800, 0, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x81F, 0, 0, 0), EFI_INVALID_PARAMETER);
}

// Pads 2, 5, 9 and 12 of group 15 dword 0 locked.
TEST_F(GpioPadTest, EnableChangeOfLockedPadUnlocksEveryLockedPadOfTheDword) {
  chipset.gpio.SetRegister(0x6A, 0x120, 0x00001224);
  ASSERT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x80F, 0, ~0x4u, 0x4u), EFI_SUCCESS);
  const auto &messages = chipset.p2sb.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].offset, 0x120u);
  EXPECT_EQ(messages[0].data, 0x00000000u);
  EXPECT_EQ(messages[1].offset, 0x120u);
  EXPECT_EQ(messages[1].data, 0x00001224u);
  EXPECT_TRUE(chipset.gpio.PadBit(kBmcReadyPad, GpioCommunities::kGpeEnable));
  EXPECT_EQ(chipset.gpio.Register(0x6A, 0x120), 0x00001224u);
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 0u);
}

TEST_F(GpioPadTest, EnableChangeOfUnlockedPadGoesStraightToTheRegister) {
  chipset.gpio.SetRegister(0x6A, 0x120, 0x00001220);  // only the other three locked
  ASSERT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x80F, 0, ~0x4u, 0x4u), EFI_SUCCESS);
  EXPECT_TRUE(chipset.p2sb.Messages().empty());
  EXPECT_EQ(Traffic(), (std::vector<Access>{R32(0xE06A0120, 0x00001220), R32(0xE06A0268, 0),
                                            W32(0xE06A0268, 0x00000004)}));
  // Host ownership and status kinds never consult the lock.
  chipset.gpio.SetRegister(0x6A, 0x120, 0xFFFFFFFF);
  board.ClearTraffic();
  ASSERT_EQ(GpioUpdateGroupRegister(HostOwnership, 0x80F, 0, ~0x4u, 0x4u), EFI_SUCCESS);
  EXPECT_EQ(Traffic(), (std::vector<Access>{R32(0xE06A0158, 0), W32(0xE06A0158, 0x00000004)}));
}

// When the lock message fails the enable write is still made; the locked bit keeps its value.
TEST_F(GpioPadTest, FailedUnlockStillWritesAndReportsSuccess) {
  chipset.gpio.SetRegister(0x6A, 0x120, 0x00000004);
  chipset.p2sb.SetCompletionStatus(2);
  ASSERT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x80F, 0, ~0x4u, 0x4u), EFI_SUCCESS);
  EXPECT_EQ(chipset.p2sb.Messages().size(), 2u);
  EXPECT_FALSE(chipset.gpio.PadBit(kBmcReadyPad, GpioCommunities::kGpeEnable));
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 1u);
  // The relock message starts with the failed status of the unlock still in bits 2:1.
  EXPECT_EQ(Writes().back(), W16(0xC00F90D8, 0x0705));
}

// The register map of every group, as the PCH documents it: one row per
// group index (offsets of the columns no operation reads are left out).
struct GroupRow {
  uint8_t pid;
  uint16_t own, hostOwn, gpeSts, gpeEn, smiSts, smiEn, nmiEn, cfgLock, txLock, padCfg, pads;
};
constexpr GroupRow kGroupMap[20] = {
    {0x6E, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x6E, 0x0B0, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x890, 23},
    {0x6E, 0x0BC, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0xA00, 12},
    {0x6E, 0x0C4, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0xAC0, 27},
    {0x6E, 0x0D4, 0x160, 0x250, 0x270, 0x290, 0x2B0, 0x2F0, 0x130, 0x134, 0xC70, 8},
    {0x6D, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 24},
    {0x6D, 0x0AC, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x880, 8},
    {0x6D, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x900, 24},
    {0x6C, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 17},
    {0x6B, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 9},
    {0x6B, 0x0A8, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x790, 16},
    {0x6B, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x890, 24},
    {0x6B, 0x0BC, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0xA10, 84},
    {0x6A, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 8},
    {0x6A, 0x0A4, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x780, 23},
    {0x6A, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x8F0, 15},
    {0x6A, 0x0B8, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0x9E0, 24},
    {0x69, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x69, 0x0B0, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x890, 9},
    {0x69, 0x0B8, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x920, 14},
};

uint64_t Pcr(uint8_t pid, uint32_t offset) { return 0xE0000000u | (uint32_t{pid} << 16) | offset; }

// Every group's registers are reached where the map puts them: the group
// registers of each kind, the ownership nibble and DW0 of its first and last
// pads, and a pad count that ends the valid pads exactly.
TEST_F(GpioPadTest, EveryGroupReachesItsRegistersAtTheDocumentedOffsets) {
  for (uint32_t g = 0; g < 20; ++g) {
    SCOPED_TRACE(::testing::Message() << "group " << g);
    const GroupRow &row = kGroupMap[g];
    const uint32_t groupId = 0x800 + g;
    const uint32_t lastDword = (row.pads - 1u) >> 5;
    const struct {
      GpioRegisterKind kind;
      uint16_t offset;
      uint32_t stride;
    } kinds[] = {{HostOwnership, row.hostOwn, 4}, {GpeEnable, row.gpeEn, 4},
                 {GpeStatus, row.gpeSts, 4},      {SmiEnable, row.smiEn, 4},
                 {SmiStatus, row.smiSts, 4},      {NmiEnable, row.nmiEn, 4},
                 {PadConfigLock, row.cfgLock, 8}, {PadConfigLockTx, row.txLock, 8}};
    for (const auto &k : kinds) {
      for (uint32_t dword : {0u, lastDword}) {
        board.ClearTraffic();
        uint32_t value = 0;
        ASSERT_EQ(GpioReadGroupRegister(k.kind, groupId, dword, &value), EFI_SUCCESS) << k.kind;
        ASSERT_EQ(Traffic().size(), 1u);
        EXPECT_EQ(Traffic()[0].address, Pcr(row.pid, k.offset + dword * k.stride)) << k.kind;
      }
    }
    EXPECT_FALSE(GpioGroupDwordIsValid(groupId, lastDword + 1));

    const GpioPad first = 0x08000000u | (g << 16);
    const GpioPad last = first | (row.pads - 1u);
    EXPECT_TRUE(GpioPadIsValid(last));
    EXPECT_FALSE(GpioPadIsValid(last + 1));
    for (GpioPad pad : {first, last}) {
      const uint32_t number = pad & 0x1FF;
      board.ClearTraffic();
      uint32_t level = 0;
      ASSERT_EQ(GpioReadPadInput(pad, &level), EFI_SUCCESS);
      std::vector<uint64_t> reads;
      for (const Access &a : Traffic()) reads.push_back(a.address);
      EXPECT_EQ(reads, (std::vector<uint64_t>{Pcr(row.pid, row.own + (number >> 3) * 4),
                                              Pcr(row.pid, row.padCfg + number * 16)}))
          << "pad " << number;
    }
  }
}

TEST(GpioBuildPadConfig, EachNullArgumentIsRefused) {
  const GpioPadConfig config{0x030085E1, 0x00001E01};
  uint32_t value[4] = {};
  uint32_t mask[4] = {};
  EXPECT_EQ(GpioBuildPadConfig(kBmcReadyPad, nullptr, value, mask), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioBuildPadConfig(kBmcReadyPad, &config, nullptr, mask), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioBuildPadConfig(kBmcReadyPad, &config, value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value[0] | value[1] | mask[0] | mask[1], 0u);
}

// The ownership write changes the pad's own bit only: the other pads of the
// register keep theirs, whether the code or the SMI route decides the bit.
TEST_F(GpioPadTest, HostOwnershipWriteKeepsTheOtherPadsBits) {
  struct Case {
    uint32_t word0;
    uint32_t before;
    uint32_t written;
  } cases[] = {
      {0x03000021, 0xFFFFFFFF, 0xFFFFFFFB},  // code 0x1 (ACPI) clears pad 2 only
      {0x03000061, 0x00000000, 0x00000004},  // code 0x3 sets it
      {0x03028021, 0xFFFFFFFB, 0xFFFFFFFF},  // SMI route: set, the rest kept
      {0x03028021, 0x0000000A, 0x0000000E},
  };
  for (const Case &c : cases) {
    Fill(kBmcReadyPad, 0);
    chipset.gpio.SetRegister(0x6A, 0x158, c.before);
    board.ClearTraffic();
    const GpioPadConfig config{c.word0, 0};
    ASSERT_EQ(GpioConfigurePad(kBmcReadyPad, &config), EFI_SUCCESS);
    EXPECT_EQ(chipset.gpio.Register(0x6A, 0x158), c.written) << std::hex << c.word0;
  }
}

// Pad 0 alone locked: a change of its enable bit is still bridged.
TEST_F(GpioPadTest, EnableChangeOfPadZeroAloneLockedIsBridged) {
  chipset.gpio.SetRegister(0x6A, 0x120, 0x00000001);
  ASSERT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x80F, 0, ~0x1u, 0x1u), EFI_SUCCESS);
  const auto &messages = chipset.p2sb.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].data, 0x00000000u);
  EXPECT_EQ(messages[1].data, 0x00000001u);
  EXPECT_EQ(chipset.gpio.IgnoredWrites(), 0u);
}

// Group 12 has three dwords of pads: dword 2's registers step by the stride.
TEST_F(GpioPadTest, UpdateOfALaterDwordReachesItsOwnRegister) {
  ASSERT_EQ(GpioUpdateGroupRegister(GpeEnable, 0x80C, 2, ~0x10u, 0x10u), EFI_SUCCESS);
  EXPECT_EQ(Traffic(), (std::vector<Access>{R32(0xE06B0138, 0), R32(0xE06B0274, 0),
                                            W32(0xE06B0274, 0x00000010)}));
  board.ClearTraffic();
  ASSERT_EQ(GpioUpdateGroupRegister(HostOwnership, 0x80C, 1, 0xFFFFFFFF, 0x1u), EFI_SUCCESS);
  EXPECT_EQ(Traffic(), (std::vector<Access>{R32(0xE06B0160, 0), W32(0xE06B0160, 0x00000001)}));
}

// The output unlock clears the pad's TX lock bit and nothing else.
TEST_F(GpioPadTest, OutputUnlockClearsOnlyThePadsLockBit) {
  for (uint32_t locks : {0x00080000u, 0xFFFFFFFFu}) {
    chipset.p2sb.ClearMessages();
    chipset.gpio.SetPadDw(kCommandActivityPad, 0, 0x80000201);
    chipset.gpio.SetInput(kCommandActivityPad, false);
    chipset.gpio.SetRegister(0x6B, 0x124, locks);
    ASSERT_EQ(GpioDrivePadOutput(kCommandActivityPad, 0), EFI_SUCCESS);
    ASSERT_FALSE(chipset.p2sb.Messages().empty());
    EXPECT_EQ(chipset.p2sb.Messages()[0].offset, 0x124u);
    EXPECT_EQ(chipset.p2sb.Messages()[0].data, locks & ~0x00080000u) << std::hex << locks;
  }
}

// The two cross-field rules look at their own bits only: bit 0 of either
// word plays no part in them.
TEST_F(GpioPadTest, CrossFieldRulesDependOnlyOnTheirPatterns) {
  struct Case {
    uint32_t word0, word1;
    EFI_STATUS status;
    uint32_t hostOwn;  // the pad's ownership bit afterwards
  } cases[] = {
      {0x030485E0, 0x00000201, EFI_INVALID_PARAMETER, 0},  // SCI route, no lock pattern
      {0x030485E1, 0x00000600, EFI_SUCCESS, 1},            // SCI route, exactly the lock pattern
      {0x03028020, 0x00000000, EFI_SUCCESS, 1},  // SMI route: owned although the code says ACPI
  };
  for (const Case &c : cases) {
    Fill(kBmcReadyPad, 0);
    const GpioPadConfig config{c.word0, c.word1};
    EXPECT_EQ(GpioConfigurePad(kBmcReadyPad, &config), c.status) << std::hex << c.word0;
    EXPECT_EQ(chipset.gpio.PadBit(kBmcReadyPad, GpioCommunities::kHostOwnership), c.hostOwn != 0)
        << std::hex << c.word0;
  }
}

// With the routing program bit 15 set, bits 16, 17 and 18 each drive one
// enable: NMI, SMI and GPE.
TEST_F(GpioPadTest, EachRoutingBitDrivesItsOwnEnable) {
  struct Case {
    uint32_t word0;
    bool nmi, smi, gpe;
  } cases[] = {
      {0x05018001, true, false, false},
      {0x05028001, false, true, false},
      {0x05048001, false, false, true},
  };
  for (const Case &c : cases) {
    Fill(kWaitBypassPad, 0);
    const GpioPadConfig config{c.word0, 0x00000600};
    ASSERT_EQ(GpioConfigurePad(kWaitBypassPad, &config), EFI_SUCCESS) << std::hex << c.word0;
    EXPECT_EQ(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kNmiEnable), c.nmi);
    EXPECT_EQ(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kSmiEnable), c.smi);
    EXPECT_EQ(chipset.gpio.PadBit(kWaitBypassPad, GpioCommunities::kGpeEnable), c.gpe);
  }
}

}  // namespace
