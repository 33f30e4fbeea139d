// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC model's watchdog timer as an IPMI peer sees it: Get, Set and
// Reset Watchdog Timer, the countdown on the virtual clock, the expiry with
// its SEL entry, and the scenario / state-dump shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "sim/bmc/bmc_model.h"
#include "sim/bmc/sel_format.h"
#include "sim/common/virtual_clock.h"

namespace {

// Drives sim::BmcModel through its IPMI request entry and checks the watchdog against a clock that
// moves just when a test advances it. A request goes out through Send, which Get, Set and Reset
// wrap, and the results come back as response bytes, SEL entries, taken expiries or the JSON dump.
// Set must come before Reset, since a timer that was not set up cannot be started. Expected
// replies are built by narrowing int lists to bytes.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int value : values) out.push_back(static_cast<uint8_t>(value));
  return out;
}

constexpr uint64_t kMs = 1000000ull;

class WatchdogModelTest : public ::testing::Test {
 protected:
  // EXPECT_TRUE does not stop the test, so a missing answer falls back to a default response
  // instead of dereferencing an empty optional.
  sim::IpmiResponse Send(uint8_t command, std::vector<uint8_t> data = {}) {
    sim::IpmiRequest request;
    request.netFn = 0x06;
    request.command = command;
    request.data = std::move(data);
    std::optional<sim::IpmiResponse> response = bmc.Handle(request, "kcs");
    EXPECT_TRUE(response.has_value());
    return response.value_or(sim::IpmiResponse{});
  }
  // Eight bytes: use with running (0x40) and don't-log (0x80), action with interrupt in the high
  // nibble, pre-timeout seconds, expiration flags, then initial and present countdown, low byte
  // first.
  std::vector<uint8_t> Get() {
    sim::IpmiResponse response = Send(0x25);
    EXPECT_EQ(response.completionCode, 0x00);
    return response.data;
  }
  uint8_t Set(std::vector<uint8_t> data) { return Send(0x24, std::move(data)).completionCode; }
  uint8_t Reset() { return Send(0x22).completionCode; }

  // Declared before the model, which keeps using this clock through a pointer and so must be
  // destroyed first.
  sim::VirtualClock clock;
  sim::BmcModel bmc{&clock};
};

TEST_F(WatchdogModelTest, AFreshWatchdogIsStoppedAndCannotBeStarted) {
  EXPECT_EQ(Get(), Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Reset(), 0x80);
  EXPECT_EQ(Get()[0] & 0x40, 0);
}

TEST_F(WatchdogModelTest, SetThenResetStartsTheCountdownInTenthsOfASecond) {
  // OS Load, hard reset, 5 s.
  EXPECT_EQ(Set({0x03, 0x01, 0x00, 0x00, 0x32, 0x00}), 0x00);
  EXPECT_EQ(Get(), Bytes({0x03, 0x01, 0x00, 0x00, 0x32, 0x00, 0x32, 0x00}));
  clock.AdvanceNs(1000 * kMs);
  EXPECT_EQ(Get()[6], 0x32) << "a stopped timer does not count";
  EXPECT_EQ(Reset(), 0x00);
  clock.AdvanceNs(1250 * kMs);
  // 5000 - 1250 = 3750 ms are left, or 37.5 tenths, which reads as 38 (0x26): a partial tenth
  // rounds up. 0x43 is use 3 plus the running bit.
  EXPECT_EQ(Get(), Bytes({0x43, 0x01, 0x00, 0x00, 0x32, 0x00, 0x26, 0x00}));
  // Reset starts again from the initial countdown.
  EXPECT_EQ(Reset(), 0x00);
  EXPECT_EQ(Get()[6], 0x32);
}

TEST_F(WatchdogModelTest, SetStopsUnlessTheDontStopBitIsSet) {
  Set({0x01, 0x01, 0x00, 0x00, 0x64, 0x00});
  Reset();
  clock.AdvanceNs(2000 * kMs);
  // "Don't stop": keeps running, from the new countdown.
  EXPECT_EQ(Set({0x41, 0x01, 0x00, 0x00, 0xC8, 0x00}), 0x00);
  EXPECT_EQ(Get(), Bytes({0x41, 0x01, 0x00, 0x00, 0xC8, 0x00, 0xC8, 0x00}));
  clock.AdvanceNs(500 * kMs);
  // 0xC8 is 200 tenths; half a second takes 5, leaving 195 (0xC3).
  EXPECT_EQ(Get()[6], 0xC3);
  // Bit 6 clear: stopped.
  EXPECT_EQ(Set({0x01, 0x01, 0x00, 0x00, 0xC8, 0x00}), 0x00);
  EXPECT_EQ(Get()[0], 0x01);
  // A minute is well past the 20 s countdown, so a deadline that survived the stop would show up
  // here.
  clock.AdvanceNs(60000 * kMs);
  EXPECT_TRUE(bmc.TakeWatchdogExpiries().empty());
  // "Don't stop" on a stopped timer leaves it stopped.
  EXPECT_EQ(Set({0x41, 0x01, 0x00, 0x00, 0xC8, 0x00}), 0x00);
  EXPECT_EQ(Get()[0], 0x01);
}

struct BadSet {
  const char *name;
  std::vector<uint8_t> data;
  uint8_t completionCode;
};

TEST_F(WatchdogModelTest, RefusesMalformedSetups) {
  // A wrong length gives 0xC7, a bad field in a six-byte request 0xCC. The second byte holds two
  // fields: 0x41 is interrupt 4 with action 1.
  const BadSet cases[] = {
      {"short", {0x01, 0x01, 0x00, 0x00, 0x64}, 0xC7},
      {"long", {0x01, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00}, 0xC7},
      {"use 0", {0x00, 0x01, 0x00, 0x00, 0x64, 0x00}, 0xCC},
      {"use 6", {0x06, 0x01, 0x00, 0x00, 0x64, 0x00}, 0xCC},
      {"action 4", {0x01, 0x04, 0x00, 0x00, 0x64, 0x00}, 0xCC},
      {"interrupt 4", {0x01, 0x41, 0x00, 0x00, 0x64, 0x00}, 0xCC},
      // An NMI 11 s before the end of a 10-s timer.
      {"pre-timeout too long", {0x01, 0x21, 0x0B, 0x00, 0x64, 0x00}, 0xCC},
  };
  for (const BadSet &c : cases) EXPECT_EQ(Set(c.data), c.completionCode) << c.name;
  // The cases share one model, so this also proves that no refused Set left a partial setup
  // behind.
  EXPECT_EQ(Reset(), 0x80) << "nothing was set up";
  EXPECT_EQ(Set({0x01, 0x21, 0x0A, 0x00, 0x64, 0x00}), 0x00) << "10 s before a 10-s end is fine";
}

TEST_F(WatchdogModelTest, ExpiresAtZeroSetsItsFlagLogsAndReportsTheAction) {
  bmc.storage.SetSelTime(0x65000000, 0);
  Set({0x02, 0x03, 0x00, 0x00, 0x0A, 0x00});  // BIOS/POST, power cycle, 1 s
  Reset();
  clock.AdvanceNs(999 * kMs);
  EXPECT_TRUE(bmc.TakeWatchdogExpiries().empty());
  // Moves to 5999 ms in one step, so the expiry is noticed late but must carry its due time.
  clock.AdvanceNs(5000 * kMs);
  const std::vector<sim::BmcWatchdog::Expiry> expiries = bmc.TakeWatchdogExpiries();
  ASSERT_EQ(expiries.size(), 1u);
  EXPECT_EQ(expiries[0].timeNs, 1000 * kMs) << "the moment it reached 0";
  EXPECT_EQ(expiries[0].timerUse, 2);
  EXPECT_EQ(expiries[0].action, 3);
  EXPECT_TRUE(bmc.TakeWatchdogExpiries().empty()) << "taken once";
  // Expiry stops the timer (no 0x40) and sets the flag bit numbered by the use: 1 << 2 = 0x04.
  EXPECT_EQ(Get(), Bytes({0x02, 0x03, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x00}));
  ASSERT_EQ(bmc.storage.Entries().size(), 1u);
  const sim::SelRecord &entry = bmc.storage.Entries()[0];
  // The first two bytes, the record ID, are skipped. The timestamp 01 00 00 65 is 0x65000001, one
  // second after the SEL time set above, so the entry too is dated by the expiry and not by its
  // discovery.
  EXPECT_EQ(
      std::vector<uint8_t>(entry.begin() + 2, entry.end()),
      Bytes({0x02, 0x01, 0x00, 0x00, 0x65, 0x20, 0x00, 0x04, 0x23, 0x03, 0x6F, 0xC3, 0x02, 0xFF}));
  EXPECT_THAT(sim::FormatSelEntry(entry),
              ::testing::EndsWith("Watchdog2 #0x03 | Power cycle | Asserted"));
  // The flag clears through Set, and only the bits asked for.
  Set({0x02, 0x03, 0x00, 0x12, 0x0A, 0x00});
  // 0x12 asks for bits 1 and 4, so bit 2 survives.
  EXPECT_EQ(Get()[3], 0x04);
  Set({0x02, 0x03, 0x00, 0x04, 0x0A, 0x00});
  EXPECT_EQ(Get()[3], 0x00);
}

TEST_F(WatchdogModelTest, AnExpiryFoundByARequestIsStillReported) {
  Set({0x81, 0x00, 0x00, 0x00, 0x01, 0x00});  // FRB2, don't log, no action, 100 ms
  Reset();
  clock.AdvanceNs(200 * kMs);
  // Get itself finds the overdue timer and sets flag 1 << 1; the expiry must stay queued for the
  // call below.
  EXPECT_EQ(Get()[3], 0x02);
  ASSERT_EQ(bmc.TakeWatchdogExpiries().size(), 1u);
  EXPECT_TRUE(bmc.storage.Entries().empty()) << "don't log";
}

TEST_F(WatchdogModelTest, AnUnsupportedWatchdogIsAnInvalidCommand) {
  bmc.Configure(nlohmann::json::parse(R"({"watchdog": {"supported": false}})"));
  // Even Set without data answers 0xC1, so support is checked ahead of the length.
  for (uint8_t command : {0x22, 0x24, 0x25}) EXPECT_EQ(Send(command).completionCode, 0xC1);
}

TEST_F(WatchdogModelTest, ScenarioKeysAndTheDumpHaveOneShape) {
  // A nonzero start time shows that a configured countdown runs from the moment of Configure.
  clock.AdvanceNs(7000 * kMs);
  bmc.Configure(nlohmann::json::parse(R"({"watchdog": {
      "timerUse": "frb2", "running": true, "dontLog": true, "timeoutAction": "power-down",
      "preTimeoutInterrupt": "smi", "preTimeoutInterval": 5, "expirationFlags": "0x08",
      "initialCountdown": 3000, "presentCountdown": 2000}})"));
  clock.AdvanceNs(1500 * kMs);
  // 0xC1 is don't-log, running and use 1; 0x12 is SMI over power-down. 3000 is 0x0BB8, and 2000
  // less 15 tenths is 1985, or 0x07C1.
  EXPECT_EQ(Get(), Bytes({0xC1, 0x12, 0x05, 0x08, 0xB8, 0x0B, 0xC1, 0x07}));
  const nlohmann::json dump = bmc.Dump()["watchdog"];
  EXPECT_EQ(dump["timerUse"], "frb2");
  EXPECT_EQ(dump["running"], true);
  EXPECT_EQ(dump["timeoutAction"], "power-down");
  EXPECT_EQ(dump["preTimeoutInterrupt"], "smi");
  EXPECT_EQ(dump["presentCountdown"], 1985);
  EXPECT_TRUE(dump["expiries"].empty());

  // Fed back, the timer goes on from where it stood.
  sim::VirtualClock later;
  later.AdvanceNs(100000 * kMs);
  sim::BmcModel next(&later);
  next.Configure(nlohmann::json{{"watchdog", dump}});
  EXPECT_EQ(next.Dump()["watchdog"], dump);
  // Exactly the 1985 tenths left in the dump.
  later.AdvanceNs(198500 * kMs);
  ASSERT_EQ(next.TakeWatchdogExpiries().size(), 1u);
  // The expiry was taken just above, yet the dump still lists it: taking does not erase the
  // history.
  const nlohmann::json expired = next.Dump()["watchdog"];
  EXPECT_EQ(expired["running"], false);
  // The configured 0x08 is kept and 1 << 1 for use 1 is added.
  EXPECT_EQ(expired["expirationFlags"], 0x0A);
  ASSERT_EQ(expired["expiries"].size(), 1u);
  EXPECT_EQ(expired["expiries"][0]["timerUse"], "frb2");
  EXPECT_EQ(expired["expiries"][0]["timeoutAction"], "power-down");
  sim::BmcModel again(&later);
  again.Configure(nlohmann::json{{"watchdog", expired}});
  EXPECT_EQ(again.Dump()["watchdog"], expired);
}

TEST_F(WatchdogModelTest, RejectsUnknownKeysAndValues) {
  for (const char *text :
       {R"({"watchdog": {"timer": 1}})", R"({"watchdog": {"timerUse": "bios"}})",
        R"({"watchdog": {"timeoutAction": 4}})", R"({"watchdog": {"initialCountdown": 65536}})"}) {
    // A new model for each text keeps one refused configuration from affecting the next. 65536 is
    // one more than the 16-bit countdown can hold.
    sim::BmcModel model(&clock);
    EXPECT_THROW(model.Configure(nlohmann::json::parse(text)), std::runtime_error) << text;
  }
}

}  // namespace
