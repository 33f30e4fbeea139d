// SPDX-License-Identifier: BSD-2-Clause-Patent
// LPC decode: generation detection, the lock check and the write order.
// The generation cache is module state that keeps a recognised generation
// for good, so every case runs in a child process that starts with it empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "board_profile.h"
#include "chipset/lpc_decode.h"
#include "chipset/pch_regs.h"
#include "tests/unit/chipset/chipset_fixture.h"

namespace {

using chipset_test::Access;
using chipset_test::ChipsetTest;
using chipset_test::R16;
using chipset_test::R32;
using chipset_test::W16;

// Runs body in a forked child; the child's failures fail the case.
template <typename Body>
void InFreshProcess(Body body) {
  EXPECT_EXIT(
      {
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

class LpcDecodeTest : public ChipsetTest {
 protected:
  // Enable flag (port 0x72 offset 0xC210 bit 12), register 0xA0, register 0x82.
  void Arrange(uint16_t deviceId, bool flag, uint16_t a0, uint16_t ioe) {
    chipset.lpc.SetDeviceId(deviceId);
    chipset.pcr.SetRegister(0x72, 0xC210, flag ? 0x00001000 : 0xFFFFEFFF);
    chipset.lpc.SetRegA0(a0);
    chipset.lpc.SetIoEnables(ioe);
  }
};

TEST_F(LpcDecodeTest, GenerationFromTheDeviceIdFamily) {
  struct Case {
    uint16_t deviceId;
    uint8_t generation;
  } cases[] = {
      {0x7A84, 4}, {0x7A1F, 4},    {0x7A00, 4},    {0x7A80, 4},    {0x7A9F, 4},    {0x5180, 5},
      {0x519F, 5}, {0x7A40, 0xFF}, {0xFFFF, 0xFF}, {0x51A0, 0xFF}, {0x7AA0, 0xFF}, {0x0000, 0xFF},
  };
  for (const Case &c : cases) {
    InFreshProcess([&] {
      chipset.lpc.SetDeviceId(c.deviceId);
      EXPECT_EQ(GetChipsetGeneration(), c.generation) << std::hex << c.deviceId;
      EXPECT_EQ(Traffic(), (std::vector<Access>{R16(0xC00F8002, c.deviceId)}));
    });
  }
}

TEST_F(LpcDecodeTest, RecognisedGenerationIsCachedUnknownIsAskedAgain) {
  InFreshProcess([&] {
    chipset.lpc.SetDeviceId(0x7A40);
    EXPECT_EQ(GetChipsetGeneration(), 0xFF);
    chipset.lpc.SetDeviceId(0x5185);
    EXPECT_EQ(GetChipsetGeneration(), 5);
    chipset.lpc.SetDeviceId(0x7A84);
    board.ClearTraffic();
    EXPECT_EQ(GetChipsetGeneration(), 5);
    EXPECT_TRUE(Traffic().empty());
  });
}

// Flag set, register 0xA0 = 0, register 0x82 = 0x3F0F, lock clear.
TEST_F(LpcDecodeTest, EnableWritesTheCopyThenTheBridgeThenRegisterA0) {
  InFreshProcess([&] {
    Arrange(0x7A84, true, 0x0000, 0x3F0F);
    EXPECT_EQ(EnableLpcIoDecode(0x4000), EFI_SUCCESS);
    const std::vector<Access> expected = {
        R16(0xC00F8082, 0x3F0F), R32(0xE072C210, 0x00001000), R16(0xC00F80A0, 0x0000),
        R16(0xC00F8002, 0x7A84), R32(0xE08820D8, 0x00000000), W16(0xE0882774, 0x7F0F),
        W16(0xC00F8082, 0x7F0F), W16(0xC00F80A0, 0x4000),
    };
    EXPECT_EQ(Traffic(), expected);
    EXPECT_EQ(chipset.lpc.IoEnables(), 0x7F0F);
    EXPECT_EQ(chipset.lpc.RegA0(), 0x4000);
    EXPECT_EQ(chipset.pcr.Register(0x88, 0x2774), 0x00007F0Fu);
  });
}

TEST_F(LpcDecodeTest, NothingIsWrittenWhenRegisterA0AlreadyHoldsTheRequest) {
  InFreshProcess([&] {
    Arrange(0x7A84, true, 0x4000, 0x7F0F);
    EXPECT_EQ(EnableLpcIoDecode(0x4000), EFI_SUCCESS);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(WasRead(0xC00F8002));  // not even the generation is needed
  });
}

TEST_F(LpcDecodeTest, WithTheFlagClearRegisterA0CountsAsZero) {
  InFreshProcess([&] {
    Arrange(0x7A84, false, 0x4000, 0x0001);
    EXPECT_EQ(EnableLpcIoDecode(0x0000), EFI_SUCCESS);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(WasRead(0xC00F80A0));
    EXPECT_EQ(EnableLpcIoDecode(0x4000), EFI_SUCCESS);
    EXPECT_EQ(Writes(), (std::vector<Access>{W16(0xE0882774, 0x4001), W16(0xC00F8082, 0x4001),
                                             W16(0xC00F80A0, 0x4000)}));
  });
}

// The request of a ready BMC: the current register 0xA0 plus the new bits,
// only on a board whose flag says register 0xA0 is in use.
TEST_F(LpcDecodeTest, AddReadsRegisterA0ThenTheFlagAndWritesOnlyWithTheFlagSet) {
  InFreshProcess([&] {
    Arrange(0x7A84, false, 0x0010, 0x3F0F);
    EXPECT_EQ(AddLpcIoDecode(0x4000), EFI_UNSUPPORTED);
    EXPECT_EQ(Traffic(),
              (std::vector<Access>{R16(0xC00F80A0, 0x0010), R32(0xE072C210, 0xFFFFEFFF)}));
  });
  InFreshProcess([&] {
    Arrange(0x7A84, true, 0x0010, 0x3F0F);
    EXPECT_EQ(AddLpcIoDecode(0x4000), EFI_SUCCESS);
    const std::vector<Access> expected = {
        R16(0xC00F80A0, 0x0010),     R32(0xE072C210, 0x00001000), R16(0xC00F8082, 0x3F0F),
        R32(0xE072C210, 0x00001000), R16(0xC00F80A0, 0x0010),     R16(0xC00F8002, 0x7A84),
        R32(0xE08820D8, 0x00000000), W16(0xE0882774, 0x7F1F),     W16(0xC00F8082, 0x7F1F),
        W16(0xC00F80A0, 0x4010),
    };
    EXPECT_EQ(Traffic(), expected);
  });
  InFreshProcess([&] {
    Arrange(0x7A84, true, 0x0000, 0x3F0F);
    chipset.pcr.SetRegister(0x88, 0x20D8, 0x00800000);
    EXPECT_EQ(AddLpcIoDecode(0x4000), EFI_UNSUPPORTED) << "locked";
    EXPECT_TRUE(Writes().empty());
  });
}

// Each generation has its own lock bit; the other register is not read.
TEST_F(LpcDecodeTest, LockBitOfTheGeneration) {
  struct Case {
    uint16_t deviceId;
    uint32_t reg20d8;
    uint32_t reg2234;
    EFI_STATUS status;
    uint64_t notRead;
  } cases[] = {
      {0x7A84, 0x00800000, 0x00000000, EFI_UNSUPPORTED, 0xE0882234},
      {0x7A84, 0xFF7FFFFF, 0x80000000, EFI_SUCCESS, 0xE0882234},
      {0x5180, 0x00000000, 0x80000000, EFI_UNSUPPORTED, 0xE08820D8},
      {0x5180, 0x00800000, 0x7FFFFFFF, EFI_SUCCESS, 0xE08820D8},
      {0xFFFF, 0x00000000, 0x80000000, EFI_UNSUPPORTED, 0xE08820D8},
  };
  for (const Case &c : cases) {
    InFreshProcess([&] {
      Arrange(c.deviceId, true, 0x0000, 0x3F0F);
      chipset.pcr.SetRegister(0x88, 0x20D8, c.reg20d8);
      chipset.pcr.SetRegister(0x88, 0x2234, c.reg2234);
      EXPECT_EQ(LpcDecodeIsLocked(), c.status == EFI_UNSUPPORTED) << std::hex << c.deviceId;
      board.ClearTraffic();
      EXPECT_EQ(EnableLpcIoDecode(0x4000), c.status) << std::hex << c.deviceId;
      EXPECT_EQ(Writes().empty(), c.status == EFI_UNSUPPORTED);
      EXPECT_FALSE(WasRead(c.notRead));
    });
  }
}

// The two address formulas, over bits no fixed register of the board uses:
// PCR offsets with bits above 15 or bit 0 set, PCI buses other than 0.
TEST(PchAddresses, FollowTheDocumentedFormulas) {
  struct Pcr {
    uint8_t pid;
    uint32_t offset;
    uint64_t address;  // above the PCR base
  } pcr[] = {{0x88, 0x12345, 0x01882345}, {0x6A, 0xF0003, 0x0F6A0003}, {0x01, 0x0FFFF, 0x0001FFFF}};
  for (const Pcr &c : pcr) {
    EXPECT_EQ(PchRegs::PcrAddress(c.pid, c.offset), kBoard.PcrBase | c.address)
        << std::hex << c.offset;
  }
  struct Pci {
    uint32_t bus, device, function, reg;
    uint64_t address;  // above the configuration base
  } pci[] = {{1, 2, 3, 4, 0x113004}, {0, 31, 1, 0xD8, 0xF90D8}, {255, 0, 0, 0, 0xFF00000}};
  for (const Pci &c : pci) {
    EXPECT_EQ(PchRegs::PciConfigAddress(c.bus, c.device, c.function, c.reg),
              kBoard.PciConfigBase + c.address)
        << c.bus << " " << c.device << " " << c.function;
  }
}

}  // namespace
