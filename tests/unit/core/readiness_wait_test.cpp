// SPDX-License-Identifier: BSD-2-Clause-Patent
// Readiness wait: POST codes and console countdown on the virtual clock, the
// BMC-ready and bypass pads, and the LPC decode request once the BMC is up.
#include <gtest/gtest.h>

#include "core/readiness_wait.h"
#include "core_fixture.h"
#include "uefi/protocols/post_message.h"

namespace coretest {
namespace {

class ReadinessWaitTest : public CoreTest {
 protected:
  // The texts shown, each checked to come as control(2,0,0), show(1,text),
  // control(7,0,0).
  std::vector<std::string> ShownTexts() {
    std::vector<std::string> texts;
    EXPECT_EQ(gConsole.size() % 3, 0u);
    for (size_t i = 0; i + 2 < gConsole.size(); i += 3) {
      const ConsoleCall &begin = gConsole[i];
      const ConsoleCall &show = gConsole[i + 1];
      const ConsoleCall &end = gConsole[i + 2];
      EXPECT_EQ(begin.member, 4);
      EXPECT_EQ(begin.value, 2);
      EXPECT_EQ(begin.argument1, 0u);
      EXPECT_EQ(begin.argument2, 0u);
      EXPECT_EQ(show.member, 2);
      EXPECT_EQ(show.value, 1);
      EXPECT_EQ(end.member, 4);
      EXPECT_EQ(end.value, 7);
      EXPECT_EQ(end.argument1, 0u);
      EXPECT_EQ(end.argument2, 0u);
      texts.push_back(show.text);
    }
    return texts;
  }
  uint64_t ElapsedNs(uint64_t startNs) { return board.Clock().NowNs() - startNs; }

  const std::string kClearing = std::string(55, ' ') + "\r";
};

TEST_F(ReadinessWaitTest, DisabledWaitTouchesNothing) {
  InstallConsole();
  BmcReadyAfterSeconds(0);
  FailOnAnyTraffic();
  WaitForBmcReady(0);
  EXPECT_TRUE(PostCodes().empty());
  EXPECT_TRUE(gConsole.empty());
}

TEST_F(ReadinessWaitTest, ReadyAtFirstCheckShowsOneLineAndMakesNoDelay) {
  InstallConsole();
  BmcReadyAfterSeconds(0);
  uint64_t start = board.Clock().NowNs();
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF}));
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{
                              "0xFF : Waiting for BMC Initializing... (255sec)\r", kClearing}));
  EXPECT_LT(ElapsedNs(start), 1000000u) << "no one-second delay once the BMC is ready";
  EXPECT_EQ(MmioWriteValues(kBmcReadyPadDw0), (std::vector<uint32_t>{0x44000100}));
}

TEST_F(ReadinessWaitTest, ReadyAfterThreeSecondsCountsDownFourTimes) {
  InstallConsole();
  BmcReadyAfterSeconds(3);
  uint64_t start = board.Clock().NowNs();
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC}));
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{
                              "0xFF : Waiting for BMC Initializing... (255sec)\r",
                              "0xFE : Waiting for BMC Initializing... (254sec)\r",
                              "0xFD : Waiting for BMC Initializing... (253sec)\r",
                              "0xFC : Waiting for BMC Initializing... (252sec)\r", kClearing}));
  EXPECT_GE(ElapsedNs(start), 3000000000u);
  EXPECT_LT(ElapsedNs(start), 3100000000u);
  // One code per second of virtual time.
  const auto &codes = chipset.postCodes.Codes();
  ASSERT_EQ(codes.size(), 4u);
  for (size_t i = 1; i < codes.size(); ++i) {
    uint64_t gap = codes[i].timeNs - codes[i - 1].timeNs;
    EXPECT_GE(gap, 1000000000u);
    EXPECT_LT(gap, 1020000000u);
  }
}

TEST_F(ReadinessWaitTest, BmcNeverReadyRunsAll255Passes) {
  InstallConsole();
  uint64_t start = board.Clock().NowNs();
  WaitForBmcReady(1);

  std::vector<uint8_t> expectedCodes;
  for (int code = 0xFF; code >= 0x01; --code) expectedCodes.push_back(static_cast<uint8_t>(code));
  EXPECT_EQ(PostCodes(), expectedCodes);

  std::vector<std::string> texts = ShownTexts();
  ASSERT_EQ(texts.size(), 256u);
  EXPECT_EQ(texts[0], "0xFF : Waiting for BMC Initializing... (255sec)\r");
  EXPECT_EQ(texts[255 - 9], "0x09 : Waiting for BMC Initializing... (  9sec)\r");
  EXPECT_EQ(texts[255 - 100], "0x64 : Waiting for BMC Initializing... (100sec)\r");
  EXPECT_EQ(texts[254], "0x01 : Waiting for BMC Initializing... (  1sec)\r");
  EXPECT_EQ(texts[255], kClearing);

  // 255 one-second delays on the PM timer, each at most a little long.
  EXPECT_GE(ElapsedNs(start), 255000000000u);
  EXPECT_LT(ElapsedNs(start), 260000000000u);
  // Exactly 255 of them (a bound in seconds would also admit 254 a little
  // long), each of 3,579,545 timer ticks at least.
  ASSERT_EQ(PmTimerWaits().size(), 255u);
  for (const auto &[first, last] : PmTimerWaits()) {
    EXPECT_GE(last - first, 999999860u);  // 3,579,545 ticks less half a tick
    EXPECT_LT(last - first, 1020000000u);
  }
  // The pad is configured afresh on every pass (its input reads high).
  EXPECT_EQ(MmioWriteValues(kBmcReadyPadDw0), std::vector<uint32_t>(255, 0x44000102));
  // Not ready: no decode change.
  EXPECT_TRUE(MmioWrites(kLpcDecodeRegister).empty());
}

TEST_F(ReadinessWaitTest, NoConsoleStillWritesPostCodes) {
  BmcReadyAfterSeconds(1);
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF, 0xFE}));
  EXPECT_TRUE(gConsole.empty());
}

// A BMC-ready pad the host does not own cannot be read: never ready.
TEST_F(ReadinessWaitTest, UnprogrammableReadyPadCountsAsNotReady) {
  BmcReadyAfterSeconds(0);
  chipset.gpio.SetOwner(kBmcReadyPad, 3);
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes().size(), 255u);
}

// Each pass asks for the configuration and then for the level, whatever the
// configuration returned: with the pad owned elsewhere both calls look at
// its ownership nibble (PCR 0x6A, 0x0B0) and neither writes the pad.
TEST_F(ReadinessWaitTest, EveryPassConfiguresThenReadsTheReadyPad) {
  constexpr uint64_t kBmcReadyPadOwnership = 0xE06A00B0;
  BmcReadyAfterSeconds(0);
  chipset.gpio.SetOwner(kBmcReadyPad, 1);
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes().size(), 255u);
  EXPECT_EQ(MmioReadCount(kBmcReadyPadOwnership), 2u * 255u);
  EXPECT_TRUE(MmioWrites(kBmcReadyPadDw0).empty());
  EXPECT_EQ(MmioReadCount(kBmcReadyPadDw0), 0u);
}

struct DecodeCase {
  const char *name;
  uint32_t flagRegister;
  uint16_t enablesBefore;
  std::vector<uint32_t> expectedWrites;  // 16-bit writes to register 0xA0
};

class LpcDecodeStepTest : public CoreTest, public testing::WithParamInterface<DecodeCase> {};

TEST_P(LpcDecodeStepTest, ReadyBmcWidensDecodeOnlyWithFlagSet) {
  const DecodeCase &c = GetParam();
  chipset.pcr.SetRegister(0x72, 0xC210, c.flagRegister);
  chipset.lpc.SetRegA0(c.enablesBefore);
  BmcReadyAfterSeconds(0);
  WaitForBmcReady(1);
  EXPECT_EQ(MmioWriteValues(kLpcDecodeRegister), c.expectedWrites);
  EXPECT_EQ(MmioReadCount(kDecodeFlagRegister) >= 1, true);
}

INSTANTIATE_TEST_SUITE_P(
    Flag, LpcDecodeStepTest,
    testing::Values(DecodeCase{"FlagSet", 0x00001000, 0x0010, {0x4010}},
                    DecodeCase{"FlagSetOtherBits", 0xFFFFFFFF, 0x0001, {0x4001}},
                    DecodeCase{"FlagClear", 0xFFFFEFFF, 0x0010, {}},
                    DecodeCase{"FlagClearZero", 0x00000000, 0x0000, {}}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

struct BypassCase {
  const char *name;
  bool padLow;
  bool padOwnedByHost;
  bool expected;
};

class WaitBypassTest : public CoreTest, public testing::WithParamInterface<BypassCase> {};

TEST_P(WaitBypassTest, ReadsBypassPad) {
  const BypassCase &c = GetParam();
  SetBypassPad(c.padLow);
  if (!c.padOwnedByHost) chipset.gpio.SetOwner(kBypassPad, 3);
  EXPECT_EQ(IsWaitBypassed(), c.expected);
  if (c.padOwnedByHost) {
    ASSERT_EQ(MmioWrites(kBypassPadDw0).size(), 1u);
    EXPECT_EQ(MmioWriteValues(kBypassPadDw0)[0] & ~2u, 0x84000100u);
  } else {
    EXPECT_TRUE(MmioWrites(kBypassPadDw0).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Pad, WaitBypassTest,
                         testing::Values(BypassCase{"Low", true, true, true},
                                         BypassCase{"High", false, true, false},
                                         BypassCase{"NotHostOwnedLow", true, false, false}),
                         [](const testing::TestParamInfo<BypassCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

// Both pads end up as GPIO inputs without termination, whatever mode and
// termination they had.
TEST_F(CoreTest, WaitProgramsBothPadsAsGpioWithoutTermination) {
  for (uint32_t pad : {kBmcReadyPad, kBypassPad}) {
    chipset.gpio.SetPadDw(pad, 0, 0x00001C00);  // a native function
    chipset.gpio.SetPadDw(pad, 1, 0x00003C00);  // a termination
  }
  BmcReadyAfterSeconds(0);
  (void)IsWaitBypassed();
  WaitForBmcReady(1);
  for (uint32_t pad : {kBmcReadyPad, kBypassPad}) {
    EXPECT_EQ(chipset.gpio.PadDw(pad, 0) & 0x1C00u, 0u) << std::hex << pad;
    EXPECT_EQ(chipset.gpio.PadDw(pad, 1) & 0x3C00u, 0u) << std::hex << pad;
  }
}

// A console whose operations are missing shows nothing; the wait goes on.
TEST_F(CoreTest, ConsoleWithoutOperationsIsPassedOver) {
  static PostMessageProtocol console = {};
  fw.InstallProtocol(nullptr, kPostMessageProtocolGuid, &console);
  BmcReadyAfterSeconds(1);
  WaitForBmcReady(1);
  EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF, 0xFE}));
}

}  // namespace
}  // namespace coretest
