// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lock bridging: sideband messages through the P2SB bridge's registers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chipset/gpio_lock.h"
#include "chipset/sideband.h"
#include "tests/unit/chipset/chipset_fixture.h"
#include "uefi/hw_io.h"

namespace {

using chipset_test::Access;
using chipset_test::ChipsetTest;
using chipset_test::R16;
using chipset_test::R32;
using chipset_test::W16;
using chipset_test::W32;

class GpioLockTest : public ChipsetTest {};

// Unlocking the output of pad 0x080B0013: group 0x80B, dword 0, bit 19.
TEST_F(GpioLockTest, UnlockOutputOfCommandActivityPadSendsTheExactMessage) {
  chipset.gpio.SetRegister(0x6B, 0x124, 0x00080001);
  ASSERT_EQ(GpioUpdateLockRegister(PadConfigLockTx, 0x80B, 0, ~(1u << 19), 0), EFI_SUCCESS);
  const std::vector<Access> expected = {
      R32(0xE06B0124, 0x00080001),  // current lock bits, through the PCR window
      R16(0xC00F9000, 0x1E5F),      // bridge answers
      R16(0xC00F90D8, 0x0000),      // not busy
      W32(0xC00F90D0, 0x6B000124),  // address
      W32(0xC00F90DC, 0x00000000),  // extended address
      R16(0xC00F90D8, 0x0000),     W16(0xC00F90D8, 0x0700),  // opcode 0x07, not posted
      W16(0xC00F90DA, 0xF000),                               // all byte enables, FID 0
      W32(0xC00F90D4, 0x00000001),                           // data: bit 19 cleared
      R16(0xC00F90D8, 0x0700),     W16(0xC00F90D8, 0x0701),  // start
      R16(0xC00F90D8, 0x0701),                               // busy
      R16(0xC00F90D8, 0x0700),                               // done, status 0
  };
  EXPECT_EQ(Traffic(), expected);
  EXPECT_EQ(chipset.gpio.Register(0x6B, 0x124), 0x00000001u);
  ASSERT_EQ(chipset.p2sb.Messages().size(), 1u);
  const auto &m = chipset.p2sb.Messages()[0];
  EXPECT_EQ(m.pid, 0x6B);
  EXPECT_EQ(m.offset, 0x124u);
  EXPECT_EQ(m.opcode, 0x07);
  EXPECT_EQ(m.data, 0x00000001u);
  EXPECT_EQ(m.fid, 0);
  EXPECT_EQ(m.routing, 0xF000);
  EXPECT_FALSE(m.posted);
}

TEST_F(GpioLockTest, WrappersSetAndClearExactlyTheirBits) {
  struct Case {
    uint32_t before;
    int op;  // 0 unlock config, 1 lock config, 2 lock output
    uint32_t padMask;
    uint32_t offset;
    uint32_t data;
  } cases[] = {
      {0x00000001, 1, 0x00000088, 0x110, 0x00000089},  // lock pads 3 and 7
      {0x000000FF, 0, 0x00000081, 0x110, 0x0000007E},
      {0x00000000, 2, 0x80000000, 0x114, 0x80000000},
      {0x80000001, 1, 0x00000001, 0x110, 0x80000001},  // already locked: sent anyway
  };
  for (const Case &c : cases) {
    chipset.p2sb.ClearMessages();
    chipset.gpio.SetRegister(0x6E, c.offset, c.before);
    EFI_STATUS status = EFI_SUCCESS;
    switch (c.op) {
      case 0:
        status = GpioUnlockPadConfig(0x800, 0, c.padMask);
        break;
      case 1:
        status = GpioLockPadConfig(0x800, 0, c.padMask);
        break;
      default:
        status = GpioLockPadOutput(0x800, 0, c.padMask);
        break;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_EQ(chipset.p2sb.Messages().size(), 1u);
    EXPECT_EQ(chipset.p2sb.Messages()[0].pid, 0x6E);
    EXPECT_EQ(chipset.p2sb.Messages()[0].offset, c.offset);
    EXPECT_EQ(chipset.p2sb.Messages()[0].data, c.data);
    EXPECT_EQ(chipset.gpio.Register(0x6E, c.offset), c.data);
  }
}

TEST_F(GpioLockTest, LockRegistersOfLaterDwordsStepByEight) {
  struct Case {
    GpioRegisterKind kind;
    uint32_t dword;
    uint32_t offset;
  } cases[] = {
      {PadConfigLock, 0, 0x128},   {PadConfigLock, 1, 0x130},   {PadConfigLock, 2, 0x138},
      {PadConfigLockTx, 0, 0x12C}, {PadConfigLockTx, 1, 0x134}, {PadConfigLockTx, 2, 0x13C},
  };
  for (const Case &c : cases) {
    chipset.p2sb.ClearMessages();
    ASSERT_EQ(GpioUpdateLockRegister(c.kind, 0x80C, c.dword, 0xFFFFFFFF, 1u << c.dword),
              EFI_SUCCESS);
    ASSERT_EQ(chipset.p2sb.Messages().size(), 1u);
    EXPECT_EQ(chipset.p2sb.Messages()[0].offset, c.offset);
    EXPECT_EQ(chipset.gpio.Register(0x6B, c.offset), 1u << c.dword);
  }
}

TEST_F(GpioLockTest, RefusedLockUpdatesTouchNothing) {
  FailOnAnyAccess();
  EXPECT_EQ(GpioUpdateLockRegister(GpeEnable, 0x800, 0, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioUpdateLockRegister(static_cast<GpioRegisterKind>(9), 0x800, 0, 0, 0),
            EFI_UNSUPPORTED);
  EXPECT_EQ(GpioUpdateLockRegister(PadConfigLock, 0x80C, 3, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioUpdateLockRegister(PadConfigLockTx, 0x81C, 0, 0, 0), EFI_INVALID_PARAMETER);
  for (auto call : {GpioUnlockPadConfig, GpioLockPadConfig, GpioLockPadOutput}) {
    EXPECT_EQ(call(0x814, 0, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(call(0x800, 1, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(call(0x00B, 0, 1), EFI_INVALID_PARAMETER);
  }
}

TEST_F(GpioLockTest, AbsentBridgeFailsEveryLockOperation) {
  chipset.p2sb.SetPresent(false);
  EXPECT_EQ(GpioUnlockPadConfig(0x80B, 0, 1u << 19), EFI_DEVICE_ERROR);
  EXPECT_EQ(GpioLockPadConfig(0x80B, 0, 1u << 19), EFI_DEVICE_ERROR);
  EXPECT_EQ(GpioLockPadOutput(0x80B, 0, 1u << 19), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Writes().empty());
}

class SidebandOpcodeTest : public ChipsetTest {
 protected:
  uint64_t LastRepeat() const { return board.Traffic().back().repeat; }
};

TEST_F(SidebandOpcodeTest, OpcodesOutsideTheSetAreRefusedWithoutAccess) {
  FailOnAnyAccess();
  for (uint32_t opcode : {0x02u, 0x03u, 0x08u, 0x12u, 0x14u, 0xFFu, 0x107u}) {
    uint32_t data = 0x12345678;
    uint8_t response = 0xAA;
    EXPECT_EQ(SidebandExecute(0x88, 0x2234, opcode, 0, 0, &data, &response), EFI_INVALID_PARAMETER)
        << opcode;
    EXPECT_EQ(response, 0xAA);
    EXPECT_EQ(data, 0x12345678u);
  }
  uint32_t data = 0;
  uint8_t response = 0;
  EXPECT_EQ(SidebandExecute(0x88, 0x2234, 0x07, 0, 0, nullptr, &response), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SidebandExecute(0x88, 0x2234, 0x07, 0, 0, &data, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SidebandOpcodeTest, WriteOpcodesLoadTheDataRegisterReadOpcodesReturnIt) {
  struct Case {
    uint32_t opcode;
    bool write;
    uint16_t control;
  } cases[] = {
      {0x01, true, 0x0100},  {0x05, true, 0x0500},  {0x07, true, 0x0700},  {0x13, true, 0x1300},
      {0x00, false, 0x0000}, {0x04, false, 0x0400}, {0x06, false, 0x0600},
  };
  for (const Case &c : cases) {
    chipset.pcr.SetRegister(0x88, 0x12234, 0xCAFEF00D);
    board.ClearTraffic();
    uint32_t data = 0x01020304;
    uint8_t response = 0xAA;
    // An offset above 0xFFFF goes partly into the extended address register.
    ASSERT_EQ(SidebandExecute(0x88, 0x12234, c.opcode, 0, 0x5A, &data, &response), EFI_SUCCESS);
    EXPECT_EQ(response, 0);
    const std::vector<Access> writes = {
        W32(0xC00F90D0, 0x88002234),
        W32(0xC00F90DC, 0x00000001),
        W16(0xC00F90D8, c.control),
        W16(0xC00F90DA, 0xF05A),
        W32(0xC00F90D4, c.write ? 0x01020304 : 0),
        W16(0xC00F90D8, c.control | 1),
    };
    EXPECT_EQ(Writes(), writes) << c.opcode;
    if (c.write) {
      EXPECT_EQ(chipset.pcr.Register(0x88, 0x12234), 0x01020304u);
      EXPECT_EQ(data, 0x01020304u);
    } else {
      EXPECT_EQ(data, 0xCAFEF00Du);
      EXPECT_EQ(Traffic().back(), R32(0xC00F90D4, 0xCAFEF00D));
    }
    EXPECT_EQ(chipset.p2sb.Messages().back().opcode, c.opcode);
    EXPECT_EQ(chipset.p2sb.Messages().back().fid, 0x5A);
  }
}

// The opcode write keeps bits 6:0 of the status register as they read
// (reserved bits and the last completion status; busy is clear by then) and
// replaces the posted bit and the opcode of the message before.
TEST_F(SidebandOpcodeTest, OpcodeWriteKeepsTheLowSevenStatusBits) {
  struct Case {
    const char *name;
    uint16_t before;  // status left by earlier traffic
    uint32_t opcode;
    uint8_t posted;
    uint16_t written;
  } cases[] = {
      {"reserved bits and a posted write before", 0x13F8, 0x06, 0, 0x0678},
      {"a read before, posted now", 0x0678, 0x07, 1, 0x07F8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MmioWrite16(0xC00F90D8, c.before);
    board.ClearTraffic();
    uint32_t data = 0;
    uint8_t response = 0xAA;
    ASSERT_EQ(SidebandExecute(0x88, 0x2234, c.opcode, c.posted, 0, &data, &response), EFI_SUCCESS);
    ASSERT_GE(Writes().size(), 3u);
    EXPECT_EQ(Writes()[2], W16(0xC00F90D8, c.written));
  }
}

TEST_F(SidebandOpcodeTest, PostedMessageIsStillPolledForCompletion) {
  chipset.p2sb.SetBusyReadsAfterStart(3);
  uint32_t data = 0x55;
  uint8_t response = 0xAA;
  ASSERT_EQ(SidebandExecute(0x88, 0x2774, 0x07, 1, 0, &data, &response), EFI_SUCCESS);
  EXPECT_TRUE(chipset.p2sb.Messages().back().posted);
  const std::vector<Access> tail = {W16(0xC00F90D8, 0x0781), R16(0xC00F90D8, 0x0781),
                                    R16(0xC00F90D8, 0x0780)};
  const std::vector<Access> traffic = Traffic();
  EXPECT_EQ(std::vector<Access>(traffic.end() - 3, traffic.end()), tail);
  EXPECT_EQ(board.Traffic()[board.Traffic().size() - 2].repeat, 3u);
}

struct FailureCase {
  const char *name;
  nlohmann::json config;
  EFI_STATUS status;
  uint8_t response;
  bool written;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class SidebandFailureTest : public ChipsetTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SidebandFailureTest, StatusResponseAndWrites) {
  const FailureCase &c = GetParam();
  chipset.p2sb.Configure(c.config);
  chipset.pcr.SetRegister(0x88, 0x2234, 0x11111111);
  uint32_t data = 0x5555AAAA;
  uint8_t response = 0xAA;
  EXPECT_EQ(SidebandExecute(0x88, 0x2234, 0x06, 0, 0, &data, &response), c.status);
  EXPECT_EQ(response, c.response);
  EXPECT_EQ(data, 0x5555AAAAu);  // a failed read returns nothing
  EXPECT_EQ(!Writes().empty(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SidebandFailureTest,
    ::testing::Values(FailureCase{"absent", {{"present", false}}, EFI_DEVICE_ERROR, 0xAA, false},
                      FailureCase{"status1", {{"completionStatus", 1}}, EFI_DEVICE_ERROR, 1, true},
                      FailureCase{"status2", {{"completionStatus", 2}}, EFI_NO_RESPONSE, 2, true},
                      FailureCase{"status3", {{"completionStatus", 3}}, EFI_DEVICE_ERROR, 3, true}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(SidebandOpcodeTest, BusyBeforeTheStartIsPolledExactlyTheBound) {
  chipset.p2sb.SetBusyBeforeStart(sim::SidebandBridge::kForever);
  uint32_t data = 1;
  uint8_t response = 0xAA;
  ASSERT_EQ(SidebandExecute(0x6B, 0x124, 0x07, 0, 0, &data, &response), EFI_TIMEOUT);
  // The vendor ID, then the status register busy 0x0FFFFFFF times, then nothing.
  ASSERT_EQ(board.Traffic().size(), 2u);
  EXPECT_EQ(Traffic()[1], R16(0xC00F90D8, 0x0001));
  EXPECT_EQ(LastRepeat(), 0x0FFFFFFFu);
  EXPECT_EQ(response, 0xAA);
}

TEST_F(SidebandOpcodeTest, BusyClearingOnTheLastAllowedReadLetsTheMessageGo) {
  chipset.p2sb.SetBusyBeforeStart(0x0FFFFFFE);
  uint32_t data = 1;
  uint8_t response = 0xAA;
  ASSERT_EQ(SidebandExecute(0x6B, 0x124, 0x07, 0, 0, &data, &response), EFI_SUCCESS);
  EXPECT_EQ(board.Traffic()[1].repeat, 0x0FFFFFFEu);
  EXPECT_EQ(Traffic()[2], R16(0xC00F90D8, 0x0000));
  EXPECT_EQ(chipset.gpio.Register(0x6B, 0x124), 1u);
}

TEST_F(SidebandOpcodeTest, MessageThatNeverCompletesLeavesResponseFour) {
  chipset.p2sb.SetBusyReadsAfterStart(sim::SidebandBridge::kForever);
  uint32_t data = 1;
  uint8_t response = 0xAA;
  ASSERT_EQ(SidebandExecute(0x6B, 0x124, 0x07, 0, 0, &data, &response), EFI_TIMEOUT);
  EXPECT_EQ(response, 4);
  EXPECT_EQ(Traffic().back(), R16(0xC00F90D8, 0x0701));
  EXPECT_EQ(LastRepeat(), 0x0FFFFFFFu);
  EXPECT_EQ(Writes().size(), 6u);
}

// The address register takes exactly the low 16 bits of the offset and the
// extended address register the rest, whatever bits are set.
TEST_F(SidebandOpcodeTest, OffsetSplitsIntoItsLowSixteenBitsAndTheRest) {
  struct Case {
    uint32_t offset;
    uint32_t address;
    uint32_t extended;
  } cases[] = {
      {0x0002FFFF, 0x8800FFFF, 0x00000002},
      {0x00010001, 0x88000001, 0x00000001},
      {0xFFFF8000, 0x88008000, 0x0000FFFF},
  };
  for (const Case &c : cases) {
    board.ClearTraffic();
    uint32_t data = 0;
    uint8_t response = 0xAA;
    ASSERT_EQ(SidebandExecute(0x88, c.offset, 0x06, 0, 0, &data, &response), EFI_SUCCESS);
    const std::vector<Access> writes = Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], W32(0xC00F90D0, c.address)) << std::hex << c.offset;
    EXPECT_EQ(writes[1], W32(0xC00F90DC, c.extended)) << std::hex << c.offset;
  }
}

}  // namespace
