// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the housekeeping stories: the SEL clock, a full SEL under
// each policy, the CMOS-clear request across two boots, the settings protocol.
#include <cstdio>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/bmc_settings.h"
#include "include/ipmi_commands.h"
#include "include/server_setup.h"
#include "scenario_fixture.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;

const EFI_GUID kCmosClearGuid = {
    0x675B8766, 0x7F03, 0x4181, {0x9B, 0xE1, 0x73, 0xBC, 0x45, 0xDF, 0xF7, 0x99}};

// 2026-06-01 12:00:00 as seconds since 1970.
uint32_t RtcSeconds() {
  // Fields left out stay zero through the braces. tm_year counts from 1900 and tm_mon from 0, so 5
  // is June, while ClockScenario gives the same month to the simulated clock as 6; the two must be
  // changed together.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 1;
  t.tm_hour = 12;
  // timegm reads the fields as UTC. mktime would apply the time zone of the machine running the
  // tests and shift every expected SEL time with it.
  return static_cast<uint32_t>(timegm(&t));
}

// Sets both clocks from one moment, with the BMC's clock selOffsetSeconds away from the real-time
// clock: -3600 starts the SEL at 11:00:00 against 12:00:00. The seconds are widened to int64_t
// before the sum so that a negative offset stays a plain subtraction.
nlohmann::json ClockScenario(int64_t selOffsetSeconds) {
  nlohmann::json s;
  s["firmware"]["rtc"] = {{"year", 2026}, {"month", 6}, {"day", 1}, {"hour", 12}};
  s["bmc"]["storage"] = {{"selTime", static_cast<int64_t>(RtcSeconds()) + selOffsetSeconds}};
  return s;
}

// offset is in seconds, negative when the BMC lags. synchronised says whether the boot must
// correct the clock.
struct ClockCase {
  const char *name;
  int64_t offset;
  bool synchronised;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class SelClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SelClock, SetsTheSelTimeOnlyWhenTheClocksDifferByMoreThanTwoSeconds) {
  const ClockCase &c = GetParam();
  auto b = Boot(ClockScenario(c.offset));
  if (!c.synchronised) {
    EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kAddSelEntry), 0u);
    EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kSetSelTime), 0u);
    EXPECT_TRUE(b.m().bmc.storage.Entries().empty());
    return;
  }
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kSetSelTime), 1u);
  const auto &entries = b.m().bmc.storage.Entries();
  ASSERT_EQ(entries.size(), 2u);
  // Two timestamp-clock-sync records, the second marked as such.
  for (const auto &e : entries) {
    EXPECT_EQ(e[2], 0x02);
    EXPECT_EQ(e[10], 0x12);
    EXPECT_EQ(e[13], 0x05);
  }
  EXPECT_EQ(entries[0][14], 0x00);
  EXPECT_EQ(entries[1][14], 0x80);
  // The BMC's clock now follows the real-time clock.
  const uint32_t sel = b.m().bmc.storage.SelTimeAt(b.m().board.Clock().NowNs());
  const uint32_t rtc =
      RtcSeconds() + static_cast<uint32_t>(b.m().board.Clock().NowNs() / 1000000000ull);
  EXPECT_LE(sel > rtc ? sel - rtc : rtc - sel, 1u);
  // The Set SEL Time request sits between the two Add SEL Entry requests.
  std::vector<uint8_t> order;
  for (const auto &x : b.m().bmc.Log()) {
    if (x.request.netFn == kNetFnStorage && (x.request.command == IpmiStorage::kAddSelEntry ||
                                             x.request.command == IpmiStorage::kSetSelTime)) {
      order.push_back(x.request.command);
    }
  }
  EXPECT_THAT(order, ElementsAre(IpmiStorage::kAddSelEntry, IpmiStorage::kSetSelTime,
                                 IpmiStorage::kAddSelEntry));
}

// The generator turns each case name into the last part of the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Offsets, SelClock,
                         ::testing::Values(ClockCase{"twoBehind", -2, false},
                                           ClockCase{"twoAhead", 2, false},
                                           ClockCase{"threeBehind", -3, true},
                                           ClockCase{"threeAhead", 3, true},
                                           ClockCase{"hourBehind", -3600, true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct PolicyCase {
  const char *name;
  int policy;
  size_t clears;
  size_t deletes;
  size_t reserves;
  bool cancelMidErase;
  bool clockSet;
  // A SEL that has not overflowed, with three entries, instead of a full one.
  bool notOverflowed = false;
  const char *overrides = "[]";    // the BMC's scripted answers
  uint32_t eraseAnswers = 0;       // Clear SEL answers "in progress" first
  uint32_t responseLatencyUs = 0;  // the BMC's time to answer each KCS request
};
void PrintTo(const PolicyCase &c, std::ostream *os) { *os << c.name; }

// A system event record as the BMC keeps it (record ID and time assigned).
constexpr const char *kLoggedEvent = "00000200000000200004010a6f010203";

// The first Get SEL Info refused (0x81) with data whose operation-support
// byte has the overflow, delete and reserve bits set.
constexpr const char *kRefusedSelInfo = R"([{"netFn": 10, "command": 64, "times": 1,
    "completionCode": "0x81",
    "data": [81, 3, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, "0x8A"]}])";

class FullSel : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(FullSel, IsHandledAsTheSetupPolicySays) {
  const PolicyCase &c = GetParam();
  nlohmann::json s = ClockScenario(-3600);
  s["setup"] = {{"selFullPolicy", c.policy}};
  s["bmc"]["storage"]["capacity"] = 16;
  if (c.notOverflowed) {
    s["bmc"]["storage"]["entries"] = {kLoggedEvent, kLoggedEvent, kLoggedEvent};
  } else {
    s["bmc"]["storage"]["fill"] = true;
    s["bmc"]["storage"]["overflow"] = true;
  }
  if (c.cancelMidErase) {
    s["bmc"]["storage"]["clearInProgressAnswers"] = 4;
    s["bmc"]["storage"]["cancelReservationAtStatusQueries"] = {2};
  }
  if (c.eraseAnswers != 0) s["bmc"]["storage"]["clearInProgressAnswers"] = c.eraseAnswers;
  if (c.responseLatencyUs != 0) s["kcs"]["responseLatencyUs"] = c.responseLatencyUs;
  s["bmc"]["overrides"] = nlohmann::json::parse(c.overrides);
  auto b = Boot(s);
  if (c.notOverflowed) {
    // Nothing logged was lost: the three events, then the pair.
    EXPECT_EQ(b.m().bmc.storage.Entries().size(), 5u);
  }
  // The clock is set to the real-time clock of the moment it is set, however
  // long the clean-up before it took.
  for (const auto &x : b.m().bmc.Log()) {
    if (x.request.netFn != kNetFnStorage || x.request.command != IpmiStorage::kSetSelTime) continue;
    ASSERT_EQ(x.request.data.size(), 4u);
    const uint32_t sent = static_cast<uint32_t>(x.request.data[0] | x.request.data[1] << 8 |
                                                x.request.data[2] << 16) |
                          static_cast<uint32_t>(x.request.data[3]) << 24;
    const uint32_t rtc = RtcSeconds() + static_cast<uint32_t>(x.timeNs / 1000000000ull);
    EXPECT_LE(sent > rtc ? sent - rtc : rtc - sent, 1u)
        << "Set SEL Time carried " << sent << ", the clock read " << rtc;
  }
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kClearSel) > 0 ? 1u : 0u, c.clears);
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kDeleteSelEntry), c.deletes);
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kReserveSel), c.reserves);
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kSetSelTime), c.clockSet ? 1u : 0u);
  if (c.clears > 0) {
    // Cleared before the first record: only the two sync records remain.
    EXPECT_EQ(b.m().bmc.storage.Entries().size(), 2u);
    // Status queries after a cancellation carry the new reservation ID.
    uint16_t lastReservation = 0;
    for (const auto &x : b.m().bmc.Log()) {
      if (x.request.netFn != kNetFnStorage) continue;
      if (x.request.command == IpmiStorage::kReserveSel && x.response &&
          x.response->data.size() >= 2) {
        lastReservation = static_cast<uint16_t>(x.response->data[0] | x.response->data[1] << 8);
      }
      if (x.request.command == IpmiStorage::kClearSel && x.response &&
          x.response->completionCode == 0) {
        EXPECT_EQ(x.request.data[0] | x.request.data[1] << 8, lastReservation);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, FullSel,
    ::testing::Values(
        PolicyCase{"clearAll", 1, 1, 0, 1, false, true},
        PolicyCase{"clearWithCancelledReservation", 1, 1, 0, 2, true, true},
        PolicyCase{"deleteFirst", 2, 0, 2, 2, false, true},
        // A full SEL left alone refuses the first record: the
        // clock is not set without its bracketing pair.
        PolicyCase{"leaveAlone", 0, 0, 0, 0, false, false},
        PolicyCase{"unknownPolicy", 3, 0, 0, 0, false, false},
        // A refused Get SEL Info whose data reads "overflow"
        // (erase in progress, 0x81) is no overflow.
        PolicyCase{"refusedInfoClear", 1, 0, 0, 0, false, true, true, kRefusedSelInfo},
        PolicyCase{"refusedInfoDelete", 2, 0, 0, 0, false, true, true, kRefusedSelInfo},
        // A BMC that takes 2 s per answer and 20 erase
        // polls: a minute passes before the clock is set.
        PolicyCase{"slowBmcLongErase", 1, 1, 0, 1, false, true, false, "[]", 20, 2000000}),
    [](const auto &info) { return std::string(info.param.name); });

// A timed-out data phase of the BMC's USB device, in each transaction of
// Get SEL Time UTC Offset: the device is left inside that transaction, and
// the requests after it must still reach the BMC as the driver sent them.
// The offset is lost (so it is not written back), the clock is still set.
struct UsbDataPhaseCase {
  const char *name;
  uint32_t phase;  // 0 header write, 1 payload write, 2 header poll, 3 payload read, 4 final header
  bool offsetReached;  // the BMC received Get SEL Time UTC Offset
};
void PrintTo(const UsbDataPhaseCase &c, std::ostream *os) { *os << c.name; }

nlohmann::json UsbClockScenario() {
  nlohmann::json s = ClockScenario(-3600);
  s["setup"] = {{"bmcInterfaceType", 6}};
  s["firmware"]["protocols"] = {{"usbIo", true}};
  s["bmc"]["storage"]["utcOffset"] = -60;
  return s;
}

// The requests that reached the BMC over USB, as "netFn:command data...".
std::vector<std::string> UsbRequests(const sim::Machine &m) {
  std::vector<std::string> out;
  for (const auto &x : m.bmc.Log()) {
    if (x.carrier != "usb") continue;
    char text[16];
    std::snprintf(text, sizeof(text), "%02x:%02x", x.request.netFn, x.request.command);
    std::string line = text;
    for (uint8_t byte : x.request.data) {
      std::snprintf(text, sizeof(text), " %02x", byte);
      line += text;
    }
    out.push_back(line);
  }
  return out;
}

// Data phases (one bulk transfer each, for these short messages) the boot
// made before the header of the given request went out.
uint32_t UsbDataPhasesBefore(sim::Machine &m, uint8_t netFn, uint8_t command) {
  const auto &cbws = m.usb.Function().Cbws();
  const auto &payloads = m.usb.Function().RequestPayloads();
  size_t payload = 0;
  uint32_t phases = 0;
  for (size_t i = 0; i < cbws.size(); ++i) {
    const bool payloadWrite = cbws[i].block == 2 && (cbws[i].flags & 0x80) == 0;
    if (payloadWrite && payload < payloads.size()) {
      const auto &p = payloads[payload++];
      if (p.size() >= 2 && p[0] >> 2 == netFn && p[1] == command) return phases - 1;
    }
    if (cbws[i].dataLength != 0) ++phases;
  }
  ADD_FAILURE() << "the request never went out";
  return 0;
}

class UsbDataPhaseTimeout : public ::testing::TestWithParam<UsbDataPhaseCase> {};

TEST_P(UsbDataPhaseTimeout, TheNextRequestsReachTheBmcIntact) {
  const UsbDataPhaseCase &c = GetParam();
  auto healthy = Boot(UsbClockScenario());
  const std::vector<std::string> sent = UsbRequests(healthy.m());
  ASSERT_EQ(healthy.Requests(kNetFnStorage, IpmiStorage::kSetSelTimeUtcOffset), 1u);

  nlohmann::json s = UsbClockScenario();
  s["usb"]["function"]["dataFail"] = {
      {"times", 1},
      {"skip", UsbDataPhasesBefore(healthy.m(), kNetFnStorage, IpmiStorage::kGetSelTimeUtcOffset) +
                   c.phase}};
  auto b = Boot(s);

  // What the BMC received: the healthy boot's requests, without the lost
  // offset and without its write-back; nothing made of wrapper bytes.
  std::vector<std::string> expected;
  for (const std::string &line : sent) {
    if (line.rfind("0a:5d", 0) == 0) continue;
    if (!c.offsetReached && line.rfind("0a:5c", 0) == 0) continue;
    expected.push_back(line);
  }
  EXPECT_THAT(UsbRequests(b.m()), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kGetSelTime), 1u);
  ASSERT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kSetSelTime), 1u);
  const uint32_t sel = b.m().bmc.storage.SelTimeAt(b.m().board.Clock().NowNs());
  const uint32_t rtc =
      RtcSeconds() + static_cast<uint32_t>(b.m().board.Clock().NowNs() / 1000000000ull);
  EXPECT_LE(sel > rtc ? sel - rtc : rtc - sel, 1u);
  EXPECT_EQ(b.m().bmc.storage.Entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Phases, UsbDataPhaseTimeout,
                         ::testing::Values(UsbDataPhaseCase{"headerWrite", 0, false},
                                           UsbDataPhaseCase{"payloadWrite", 1, false},
                                           UsbDataPhaseCase{"headerPoll", 2, true},
                                           UsbDataPhaseCase{"payloadRead", 3, true},
                                           UsbDataPhaseCase{"finalHeader", 4, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The last request the BMC saw before the given time.
const sim::IpmiExchange *LastRequestBefore(const sim::Machine &m, uint64_t ns) {
  // Stays null when nothing was logged by then, so callers assert before using it. A request at
  // exactly ns counts too. The result points at a log entry, so use it only while the machine is
  // alive.
  const sim::IpmiExchange *last = nullptr;
  for (const auto &x : m.bmc.Log()) {
    if (x.timeNs <= ns) last = &x;
  }
  return last;
}

TEST(CmosClear, RequestLivesAcrossExactlyOneResetWithTheAckFirst) {
  auto b = Boot(R"({"boots": 3, "bmc": {"chassis": {"bootFlags": ["0x80", "0x80", 1, 2, 3]}}})");
  ASSERT_EQ(b.outcomes.size(), 2u);
  ASSERT_TRUE(b.outcomes[0].reset.has_value());
  EXPECT_EQ(b.outcomes[0].reset->type, EfiResetWarm);
  EXPECT_EQ(b.outcomes[0].resetDuring, "entry");
  EXPECT_FALSE(b.outcomes[1].reset.has_value());

  // The acknowledgement is the last thing the BMC heard before the reset.
  const auto *ack = LastRequestBefore(b.m(), b.outcomes[0].endNs);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->request.netFn, kNetFnChassis);
  EXPECT_EQ(ack->request.command, IpmiChassis::kSetSystemBootOptions);
  EXPECT_THAT(ack->request.data, ElementsAre(0x05, 0x80, 0x00, 1, 2, 3));
  EXPECT_THAT(b.m().bmc.chassis.BootFlags(), ElementsAre(0x80, 0x00, 1, 2, 3));

  // Boot 2 found the variable and deleted it; nothing asks for a reset again.
  EXPECT_FALSE(b.m().firmware()->FindVariable(u"IpmiCmosClear", kCmosClearGuid).has_value());
  bool deleted = false;
  for (const auto &call : b.m().firmware()->VariableCalls()) {
    if (call.service == "SetVariable" && call.detail.find("IpmiCmosClear") != std::string::npos) {
      deleted = true;
    }
  }
  EXPECT_TRUE(deleted);
}

TEST(CmosClear, ResetWaitsForTheResetProtocolAndStillFollowsTheAck) {
  auto b = Boot(R"({"bmc": {"chassis": {"bootFlags": ["0x80", "0x80", 0, 0, 0]}},
                     "firmware": {"protocols": {"reset": "late"}}})");
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_TRUE(b.first().entryReturned);
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  ASSERT_TRUE(b.first().reset.has_value());
  EXPECT_EQ(b.first().resetDuring, "late");
  EXPECT_TRUE(b.m().firmware()->FindVariable(u"IpmiCmosClear", kCmosClearGuid).has_value());
  EXPECT_THAT(b.m().bmc.chassis.BootFlags(), ElementsAre(0x80, 0x00, 0, 0, 0));
  const auto *last = LastRequestBefore(b.m(), b.first().endNs);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->request.command, IpmiChassis::kSetSystemBootOptions);
}

// A request the BMC could not be told about: it keeps showing it, boot after
// boot. The board resets for it once; the boots after that delete the
// record, do not write it again and do not reset, though each still tries
// the acknowledgement where the BMC lets it.
struct UnackedCase {
  const char *name;
  const char *bmc;          // merged into the BMC's object
  size_t acknowledgements;  // Set System Boot Options attempts over the three boots
};
void PrintTo(const UnackedCase &c, std::ostream *os) { *os << c.name; }

class CmosClearUnacked : public ::testing::TestWithParam<UnackedCase> {};

TEST_P(CmosClearUnacked, ResetsTheBoardOnceOverThreeBoots) {
  const UnackedCase &c = GetParam();
  nlohmann::json s = {{"boots", 3}};
  s["bmc"] = nlohmann::json::parse(c.bmc);
  s["bmc"]["chassis"]["bootFlags"] = {"0x80", "0x80", 1, 2, 3};
  auto b = Boot(s);
  ASSERT_FALSE(b.outcomes.empty());
  ASSERT_TRUE(b.outcomes[0].reset.has_value());
  EXPECT_EQ(b.outcomes[0].reset->type, EfiResetWarm);
  EXPECT_EQ(b.outcomes[0].resetDuring, "entry");
  // The run ends at the first boot without a reset: the second.
  ASSERT_EQ(b.outcomes.size(), 2u) << "the board reset again for the same request";
  EXPECT_FALSE(b.outcomes[1].reset.has_value());
  EXPECT_TRUE(b.outcomes[1].entryReturned);
  EXPECT_TRUE(b.outcomes[1].violations.empty());

  // A third boot: the same request, still no reset.
  b.outcomes.push_back(b.m().Boot());
  EXPECT_FALSE(b.outcomes[2].reset.has_value());
  EXPECT_TRUE(b.outcomes[2].violations.empty());

  // Never told, the BMC still shows it; the platform has no record left to
  // clear CMOS again at the next boot.
  EXPECT_THAT(b.m().bmc.chassis.BootFlags(), ElementsAre(0x80, 0x80, 1, 2, 3));
  EXPECT_FALSE(b.m().firmware()->FindVariable(u"IpmiCmosClear", kCmosClearGuid).has_value());
  EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kSetSystemBootOptions), c.acknowledgements);
}

INSTANTIATE_TEST_SUITE_P(
    Acknowledgements, CmosClearUnacked,
    ::testing::Values(
        UnackedCase{"refused",
                    R"({"overrides": [{"netFn": 0, "command": 8, "completionCode": "0xD5"}]})", 3},
        // A completion code the transport passes on: refused all the same.
        UnackedCase{"refusedWithACommandCode",
                    R"({"overrides": [{"netFn": 0, "command": 8, "completionCode": "0x81"}]})", 3},
        // Each boot the first wait passes and the one before the
        // acknowledgement never does.
        UnackedCase{"setInProgressNeverEnds",
                    R"({"chassis": {"setInProgress": 1,
                                    "setInProgressAnswers": [0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                             0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                             0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]}})",
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

// Boots with no request to act on: flags not valid, or an answer that is not
// a successful and complete one, whatever its bytes say. Nothing is
// recorded, the board does not reset and the BMC's flags stay as they were.
struct NoRequestCase {
  const char *name;
  const char *bmc;  // the BMC's object
  std::vector<uint8_t> flags;
};
void PrintTo(const NoRequestCase &c, std::ostream *os) { *os << c.name; }

class CmosClearNoRequest : public ::testing::TestWithParam<NoRequestCase> {};

TEST_P(CmosClearNoRequest, WritesNothing) {
  const NoRequestCase &c = GetParam();
  nlohmann::json s = {{"boots", 2}};
  s["bmc"] = nlohmann::json::parse(c.bmc);
  s["bmc"]["chassis"]["bootFlags"] = c.flags;
  auto b = Boot(s);
  ASSERT_EQ(b.outcomes.size(), 1u) << "the board reset";
  EXPECT_FALSE(b.first().reset.has_value());
  EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 0u);
  EXPECT_FALSE(b.m().firmware()->FindVariable(u"IpmiCmosClear", kCmosClearGuid).has_value());
  EXPECT_EQ(std::vector<uint8_t>(b.m().bmc.chassis.BootFlags().begin(),
                                 b.m().bmc.chassis.BootFlags().end()),
            c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CmosClearNoRequest,
    ::testing::Values(NoRequestCase{"flagsNotValid", "{}", {0x00, 0x80, 0x00, 0x00, 0x00}},
                      // A valid boot-device request (the hard drive, EFI, next boot
                      // only): the default board does not act on it and tells the BMC
                      // nothing.
                      NoRequestCase{"bootDeviceRequestOnly", "{}", {0xA0, 0x08, 0x00, 0x00, 0x00}},
                      // "Parameter not supported", its data bytes carrying both bits.
                      NoRequestCase{"flagsRefused",
                                    R"({"overrides": [{"netFn": 0, "command": 9, "requestData": [5],
                                         "completionCode": "0x80",
                                         "data": [1, 5, "0x80", "0x80", 0, 0, 0]}]})",
                                    {0x00, 0x00, 0x00, 0x00, 0x00}},
                      // Successful, but data bytes 3 to 5 are missing.
                      NoRequestCase{"flagsShort",
                                    R"({"overrides": [{"netFn": 0, "command": 9, "requestData": [5],
                                         "data": [1, 5, "0x80", "0x80"]}]})",
                                    {0x80, 0x80, 0x11, 0x22, 0x33}},
                      // A refused set-in-progress read is no "idle": the flags are not read.
                      NoRequestCase{"setInProgressRefused",
                                    R"({"overrides": [{"netFn": 0, "command": 9, "requestData": [0],
                                         "completionCode": "0x81"}]})",
                                    {0x80, 0x80, 0x11, 0x22, 0x33}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Settings, ReadChangeWriteTouchesOnlyTheSevenBytes) {
  nlohmann::json s;
  // Bytes 100 and 600 lie outside the protocol's fields and get nonzero marks, so a write that
  // rebuilt the record from zeros would be caught.
  s["setup"] = {{"group1Value", 7}, {"group2Option", 2}, {"bytes", {{"100", 0x5A}, {"600", 0xA5}}}};
  s["firmware"]["timeline"] = nlohmann::json::array({"late"});
  auto b = Boot(s);
  auto *protocol =
      static_cast<BmcSettingsProtocol *>(b.m().firmware()->FindProtocol(kBmcSettingsProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  const auto before = b.m().firmware()->FindVariable(kServerSetupName, kServerSetupGuid);
  ASSERT_TRUE(before.has_value());

  BmcSettings settings{};
  ASSERT_EQ(protocol->GetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(settings.Group1Value, 7);
  EXPECT_EQ(settings.Group2Option, 2);

  // Counts afresh on each call. The tests use differences, because the boot may have written
  // variables of its own.
  auto setVariableCalls = [&] {
    size_t n = 0;
    for (const auto &call : b.m().firmware()->VariableCalls()) n += call.service == "SetVariable";
    return n;
  };
  const size_t writesBefore = setVariableCalls();
  EXPECT_EQ(protocol->SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(setVariableCalls(), writesBefore) << "unchanged record written";

  // The values are given in the order of the struct, which is not that of the record: 3 comes
  // before 30 here, but the record holds 30 at byte 544 and 3 at byte 545.
  BmcSettings changed = {0, 1, 3, 30, 1, 0, 1};
  ASSERT_EQ(protocol->SetBmcSettings(&changed), EFI_SUCCESS);
  EXPECT_EQ(setVariableCalls(), writesBefore + 1);
  const auto after = b.m().firmware()->FindVariable(kServerSetupName, kServerSetupGuid);
  ASSERT_TRUE(after.has_value());
  // Fatal on a mismatch, because the loop indexes both buffers with one size.
  ASSERT_EQ(after->data.size(), before->data.size());
  EXPECT_EQ(after->attributes, before->attributes);
  for (size_t i = 0; i < after->data.size(); ++i) {
    // Byte 0 plus bytes 543 to 548 make the seven that may change.
    const bool field = i == 0 || (i >= 543 && i <= 548);
    if (!field) {
      EXPECT_EQ(after->data[i], before->data[i]) << "byte " << i;
    }
  }
  EXPECT_THAT(std::vector<uint8_t>(after->data.begin() + 543, after->data.begin() + 549),
              ElementsAre(1, 30, 3, 1, 1, 0));
  EXPECT_EQ(after->data[0], 0);
}

}  // namespace
