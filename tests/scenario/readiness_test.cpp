// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots with the readiness wait: POST codes, console countdown,
// virtual time, and the LPC decode widened once the BMC is ready.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;

constexpr uint64_t kSecond = 1000000000ull;

// Builds the console line expected with a given number of seconds left. The same number appears
// twice, as two hex digits and as a decimal padded to three places, so 9 gives "0x09" and "(
// 9sec)". The line ends in a carriage return without a newline, so the next one is drawn over it.
std::string Countdown(int left) {
  char text[80];
  std::snprintf(text, sizeof(text), "0x%02X : Waiting for BMC Initializing... (%3dsec)\r", left,
                left);
  return text;
}

// A countdown line shows 47 characters before its carriage return, so 55 blanks cover it
// completely.
const std::string kClearing = std::string(55, ' ') + "\r";

// WaitForBmc on, the BMC-ready pad (0x080F0002) as given.
nlohmann::json WaitScenario(const nlohmann::json &readyPad) {
  nlohmann::json s;
  s["setup"] = {{"waitForBmc", 1}};
  nlohmann::json pad = readyPad;
  pad["pad"] = "0x080F0002";
  // Has to be an array even for a single pad, because the bypass test appends a second pad to it.
  s["board"]["gpio"]["pads"] = nlohmann::json::array({pad});
  return s;
}

TEST(ReadinessWait, BmcReadyAtOnceShowsOneCountdownAndNoDelay) {
  auto b = Boot(WaitScenario({{"input", 0}}));
  EXPECT_THAT(b.PostCodes(), ElementsAre(0xFF));
  EXPECT_THAT(b.Console(), ElementsAre(Countdown(255), kClearing));
  EXPECT_LT(b.first().entryEndNs - b.first().startNs, kSecond);
  EXPECT_NE(b.m().Transport(), nullptr);
}

TEST(ReadinessWait, BmcReadyAfterThreeSecondsCountsDownFourTimes) {
  // The pad goes low at 2.5 s, between the one-second steps at 2 s and 3 s, so it is noticed at 3
  // s. By then four codes are out (0xFF at 0 s to 0xFC at 3 s), and entry takes at least three
  // seconds but less than four.
  auto b = Boot(WaitScenario({{"input", 1}, {"inputSchedule", {{{"atMs", 2500}, {"level", 0}}}}}));
  EXPECT_THAT(b.PostCodes(), ElementsAre(0xFF, 0xFE, 0xFD, 0xFC));
  EXPECT_THAT(b.Console(), ElementsAre(Countdown(255), Countdown(254), Countdown(253),
                                       Countdown(252), kClearing));
  const uint64_t entry = b.first().entryEndNs - b.first().startNs;
  EXPECT_GE(entry, 3 * kSecond);
  EXPECT_LT(entry, 4 * kSecond);
}

TEST(ReadinessWait, BmcNeverReadyWaits255SecondsThenStartsAnyway) {
  auto b = Boot(WaitScenario({{"input", 1}}));
  const auto codes = b.PostCodes();
  ASSERT_EQ(codes.size(), 255u);
  // The last index is 254, giving 0xFF - 254 = 0x01: the count stops at one and never shows zero.
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0xFF - i);
  const auto console = b.Console();
  // 255 countdown lines plus the clearing line. Entry n holds Countdown(255 - n), so index 246 is
  // the first one-digit value, where the padding matters.
  ASSERT_EQ(console.size(), 256u);
  EXPECT_EQ(console[0], Countdown(255));
  EXPECT_EQ(console[246], Countdown(9));
  EXPECT_EQ(console[254], Countdown(1));
  EXPECT_EQ(console[255], kClearing);
  const uint64_t entry = b.first().entryEndNs - b.first().startNs;
  EXPECT_GE(entry, 255 * kSecond);
  EXPECT_LT(entry, 260 * kSecond);
  // Running out of time is not an error: the self-test decides.
  EXPECT_NE(b.m().Transport(), nullptr);
}

TEST(ReadinessWait, BypassPadLowSkipsTheWait) {
  // The ready pad stays high, so without the bypass pad this boot would run through the full
  // 255-second wait.
  nlohmann::json s = WaitScenario({{"input", 1}});
  s["board"]["gpio"]["pads"].push_back({{"pad", "0x08050016"}, {"input", 0}});
  auto b = Boot(s);
  EXPECT_TRUE(b.PostCodes().empty());
  EXPECT_TRUE(b.Console().empty());
}

TEST(ReadinessWait, WithoutTheMessageProtocolOnlyPostCodesShow) {
  nlohmann::json s =
      WaitScenario({{"input", 1}, {"inputSchedule", {{{"atMs", 1500}, {"level", 0}}}}});
  s["firmware"]["protocols"]["postMessage"] = false;
  auto b = Boot(s);
  EXPECT_THAT(b.PostCodes(), ElementsAre(0xFF, 0xFE, 0xFD));
}

// One row of the decode table: register state before the boot, then the values expected after it.
struct LpcCase {
  const char *name;
  bool flagSet;    // PCR 0x72:0xC210 bit 12
  bool locked;     // generation 4 lock: PCR 0x88:0x20D8 bit 23
  uint16_t regA0;  // before
  uint16_t expectIoEnables;
  uint16_t expectRegA0;
  uint32_t expectCopy;  // PCR 0x88:0x2774 afterwards
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LpcCase &c, std::ostream *os) { *os << c.name; }

class LpcDecodeStep : public ::testing::TestWithParam<LpcCase> {};

TEST_P(LpcDecodeStep, WidensTheDecodeOnlyWhenFlaggedAndUnlocked) {
  const LpcCase &c = GetParam();
  // The BMC is ready at once, so each case gets to the decode step without spending virtual
  // seconds on the countdown.
  nlohmann::json s = WaitScenario({{"input", 0}});
  s["board"]["lpc"] = {{"deviceId", "0x7A84"}, {"ioEnables", "0x3F0F"}, {"regA0", c.regA0}};
  s["board"]["pcr"]["registers"] = {
      {{"pid", "0x72"}, {"offset", "0xC210"}, {"value", c.flagSet ? 0x1000 : 0}},
      {{"pid", "0x88"}, {"offset", "0x20D8"}, {"value", c.locked ? 0x00800000 : 0}}};
  auto b = Boot(s);
  EXPECT_EQ(b.m().chipset.lpc.IoEnables(), c.expectIoEnables);
  EXPECT_EQ(b.m().chipset.lpc.RegA0(), c.expectRegA0);
  EXPECT_EQ(b.m().chipset.pcr.Register(0x88, 0x2774) & 0xFFFF, c.expectCopy);
}

// In "flagSet" the decode gains bit 14: 0x3F0F | 0x4000 = 0x7F0F, the copy register gets the same
// value, and regA0 goes from 0 to 0x4000. In "alreadyWide" regA0 holds 0x4000 beforehand, and then
// neither the enables nor the copy change.
INSTANTIATE_TEST_SUITE_P(
    Cases, LpcDecodeStep,
    ::testing::Values(LpcCase{"flagSet", true, false, 0x0000, 0x7F0F, 0x4000, 0x7F0F},
                      LpcCase{"flagClear", false, false, 0x0000, 0x3F0F, 0x0000, 0x0000},
                      LpcCase{"locked", true, true, 0x0000, 0x3F0F, 0x0000, 0x0000},
                      LpcCase{"alreadyWide", true, false, 0x4000, 0x3F0F, 0x4000, 0x0000}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
