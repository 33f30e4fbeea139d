// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the two boot duties towards the BMC: the watchdog at
// ReadyToBoot and firmware errors in the SEL. The default image has the
// default profile (watchdog stop on, no OS-load watchdog, no SEL logging);
// the "duties" image has them all on (an OS-load watchdog of 300 s with
// power cycle, SEL logging).
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "scenario_fixture.h"
#include "sim/bmc/sel_format.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char *kDefaultImage = IPMI_DXE_HOST_MODULE;
constexpr const char *kDutiesImage = IPMI_DXE_HOST_MODULE_DUTIES;

// A boot that reaches ReadyToBoot, with extra timeline steps before it.
// The steps are a vector, not a JSON array: a braced list of one JSON value,
// {Report(...)}, is a one-element array with g++ but a copy of the value
// with clang++ (list-initialisation from a single element of the same
// class), so a json parameter would see one step or that step's keys
// depending on the compiler.
using Steps = std::vector<nlohmann::json>;
nlohmann::json BootToReadyToBoot(const Steps &before = {}, const Steps &after = {}) {
  nlohmann::json timeline = {"late", "end-of-dxe"};
  for (const auto &step : before) timeline.push_back(step);
  timeline.push_back("ready-to-boot");
  timeline.push_back("exit-boot-services");
  for (const auto &step : after) timeline.push_back(step);
  timeline.push_back("virtual-address-change");
  nlohmann::json s;
  s["firmware"]["timeline"] = timeline;
  return s;
}

// The watchdog requests the BMC received: "get", "set" with its six data
// bytes, "reset".
std::vector<std::string> WatchdogTraffic(const sim::Machine &m) {
  std::vector<std::string> out;
  for (const sim::IpmiExchange &x : m.bmc.Log()) {
    if (x.request.netFn != kNetFnApp) continue;
    std::string text;
    if (x.request.command == 0x25) text = "get";
    if (x.request.command == 0x24) text = "set";
    if (x.request.command == 0x22) text = "reset";
    if (text.empty()) continue;
    for (uint8_t byte : x.request.data) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), " %02x", byte);
      text += hex;
    }
    out.push_back(text);
  }
  return out;
}

// Driver events still open in an event group.
int DriverEventsInGroup(sim::Machine &m, const EFI_GUID &group) {
  int count = 0;
  for (const auto &e : m.firmware()->LiveEvents()) {
    if (e.group && GuidEqual(*e.group, group) &&
        m.image()->Contains(reinterpret_cast<void *>(e.notify))) {
      ++count;
    }
  }
  return count;
}

// Driver events still open at the end of a boot.
size_t DriverEvents(sim::Machine &m) {
  size_t count = 0;
  for (const auto &e : m.firmware()->LiveEvents()) {
    if (m.image()->Contains(reinterpret_cast<void *>(e.notify))) ++count;
  }
  return count;
}

// The events of the firmware-error unit, which stay open past
// ExitBootServices (closing one frees pool, which an ExitBootServices
// notification may not do; none of them fires again).
constexpr size_t kFirmwareErrorUnitEvents = 3;

// What the default image keeps at the end of the same boot: the duties
// image must keep no more once its units have run, but for those, and for the
// OS-load watchdog's ReadyToBoot notification, which stays armed for every
// boot option (the default image's stop alone closes its own after one run).
constexpr size_t kOsLoadWatchdogEvents = 1;
// Of the firmware-error unit's events, the one in the ReadyToBoot group.
constexpr int kFirmwareErrorUnitReadyToBootEvents = 1;
size_t DefaultImageEvents(const nlohmann::json &scenario) {
  auto b = Boot(scenario);
  return DriverEvents(b.m());
}

void ExpectCleanBoot(const scenario::Booted &b) {
  for (const auto &o : b.outcomes) {
    EXPECT_TRUE(o.violations.empty()) << o.violations.front();
    EXPECT_TRUE(o.unloadViolations.empty());
    EXPECT_FALSE(o.watchdogExpiry.has_value());
  }
  // Requests one after the other: the BMC side of KCS never saw a write
  // into a transfer in progress, nor an error exit.
  EXPECT_EQ(b.machine->kcs.Overruns(), 0u);
  for (const auto &p : b.machine->kcs.Phases()) {
    EXPECT_NE(p.phase, sim::KcsPhase::ErrorExitStart);
    EXPECT_NE(p.phase, sim::KcsPhase::Error) << p.detail;
  }
}

// ---------------------------------------------------------------------------
// The watchdog at ReadyToBoot.

struct WatchdogCase {
  const char *name;
  const char *image;
  const char *watchdog;   // the BMC's "watchdog" object
  const char *overrides;  // the BMC's "overrides"
  std::vector<std::string> traffic;
  // The BMC's timer after the boot.
  bool running;
  const char *timerUse;
  const char *timeoutAction;
  uint16_t initialCountdown;
  uint8_t expirationFlags;
};
void PrintTo(const WatchdogCase &c, std::ostream *os) { *os << c.name; }

class BootWatchdog : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(BootWatchdog, EndsTheBiosTimerAndStartsTheOsLoadTimerAsTheProfileSays) {
  const WatchdogCase &c = GetParam();
  nlohmann::json s = BootToReadyToBoot();
  s["bmc"]["watchdog"] = nlohmann::json::parse(c.watchdog);
  s["bmc"]["overrides"] = nlohmann::json::parse(c.overrides);
  auto b = Boot(s, c.image);
  ExpectCleanBoot(b);
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_THAT(WatchdogTraffic(b.m()), ElementsAreArray(c.traffic));

  const sim::BmcWatchdog &w = b.m().bmc.watchdog;
  EXPECT_EQ(w.Running(), c.running);
  EXPECT_EQ(sim::BmcWatchdog::UseName(w.TimerUse()), c.timerUse);
  EXPECT_EQ(sim::BmcWatchdog::ActionName(w.TimeoutAction()), c.timeoutAction);
  EXPECT_EQ(w.InitialCountdown(), c.initialCountdown);
  EXPECT_EQ(w.ExpirationFlags(), c.expirationFlags) << "expiration flags are left as they were";
  EXPECT_TRUE(w.Expiries().empty());
  // The stop alone is done once and its event closed; with an OS-load timer
  // the notification stays armed for the next boot option, whatever the BMC
  // answered. In the duties image the firmware-error unit keeps its own.
  EXPECT_EQ(DriverEventsInGroup(b.m(), kEventGroupReadyToBootGuid),
            std::string(c.image) == kDutiesImage
                ? static_cast<int>(kOsLoadWatchdogEvents) + kFirmwareErrorUnitReadyToBootEvents
                : 0);
}

// FRB2 of 10 minutes, logged off, NMI pre-timeout 10 s, an earlier SMS/OS
// expiry on record.
constexpr const char *kFrb2 =
    R"({"timerUse": "frb2", "running": true, "dontLog": true, "timeoutAction": "hard-reset",
        "preTimeoutInterrupt": "nmi", "preTimeoutInterval": 10, "expirationFlags": "0x10",
        "initialCountdown": 6000})";
constexpr const char *kPost =
    R"({"timerUse": "post", "running": true, "timeoutAction": "power-cycle",
        "initialCountdown": 600})";
constexpr const char *kOsLoadRunning =
    R"({"timerUse": "os-load", "running": true, "timeoutAction": "hard-reset",
        "initialCountdown": 1200})";
constexpr const char *kFrb2Stopped =
    R"({"timerUse": "frb2", "running": false, "timeoutAction": "hard-reset",
        "initialCountdown": 6000})";
constexpr const char *kFrb2Plain =
    R"({"timerUse": "frb2", "running": true, "timeoutAction": "hard-reset",
        "initialCountdown": 6000})";
constexpr const char *kNoWatchdog = R"({"supported": false})";
constexpr const char *kNone = "[]";
// Five data bytes of the eight: "running FRB2" in the first one.
constexpr const char *kShortGet =
    R"([{"netFn": 6, "command": "0x25", "data": ["0x41", 1, 0, 0, "0x70"]}])";
constexpr const char *kSetRefused =
    R"([{"netFn": 6, "command": "0x24", "completionCode": "0xCC"}])";
constexpr const char *kOsLoadSetRefused =
    R"([{"netFn": 6, "command": "0x24", "requestData": [3], "completionCode": "0xCC"}])";
constexpr const char *kResetRefused =
    R"([{"netFn": 6, "command": "0x22", "completionCode": "0x80"}])";

INSTANTIATE_TEST_SUITE_P(
    Answers, BootWatchdog,
    ::testing::Values(
        // The default profile: read, and stop a running BIOS timer.
        WatchdogCase{"runningFrb2",
                     kDefaultImage,
                     kFrb2,
                     kNone,
                     {"get", "set 81 21 0a 00 70 17"},
                     false,
                     "frb2",
                     "hard-reset",
                     6000,
                     0x10},
        WatchdogCase{"runningPost",
                     kDefaultImage,
                     kPost,
                     kNone,
                     {"get", "set 02 03 00 00 58 02"},
                     false,
                     "post",
                     "power-cycle",
                     600,
                     0},
        WatchdogCase{"runningOsLoad",
                     kDefaultImage,
                     kOsLoadRunning,
                     kNone,
                     {"get"},
                     true,
                     "os-load",
                     "hard-reset",
                     1200,
                     0},
        WatchdogCase{"stopped",
                     kDefaultImage,
                     kFrb2Stopped,
                     kNone,
                     {"get"},
                     false,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        WatchdogCase{
            "unsupported", kDefaultImage, kNoWatchdog, kNone, {"get"}, false, "0", "none", 0, 0},
        WatchdogCase{"shortAnswer",
                     kDefaultImage,
                     kFrb2Plain,
                     kShortGet,
                     {"get"},
                     true,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        WatchdogCase{"setRefused",
                     kDefaultImage,
                     kFrb2Plain,
                     kSetRefused,
                     {"get", "set 01 01 00 00 70 17"},
                     true,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        // Every duty on: after the stop, the OS-load timer of 300 s with
        // power cycle, started by Reset Watchdog Timer.
        WatchdogCase{"dutiesRunningFrb2",
                     kDutiesImage,
                     kFrb2,
                     kNone,
                     {"get", "set 81 21 0a 00 70 17", "set 03 03 00 00 b8 0b", "reset"},
                     true,
                     "os-load",
                     "power-cycle",
                     3000,
                     0x10},
        WatchdogCase{"dutiesStopped",
                     kDutiesImage,
                     kFrb2Stopped,
                     kNone,
                     {"get", "set 03 03 00 00 b8 0b", "reset"},
                     true,
                     "os-load",
                     "power-cycle",
                     3000,
                     0},
        WatchdogCase{"dutiesRunningOsLoad",
                     kDutiesImage,
                     kOsLoadRunning,
                     kNone,
                     {"get"},
                     true,
                     "os-load",
                     "hard-reset",
                     1200,
                     0},
        WatchdogCase{"dutiesUnsupported",
                     kDutiesImage,
                     kNoWatchdog,
                     kNone,
                     {"get"},
                     false,
                     "0",
                     "none",
                     0,
                     0},
        WatchdogCase{"dutiesShortAnswer",
                     kDutiesImage,
                     kFrb2Plain,
                     kShortGet,
                     {"get"},
                     true,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        WatchdogCase{"dutiesStopRefused",
                     kDutiesImage,
                     kFrb2Plain,
                     kSetRefused,
                     {"get", "set 01 01 00 00 70 17"},
                     true,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        WatchdogCase{"dutiesOsLoadSetRefused",
                     kDutiesImage,
                     kFrb2Plain,
                     kOsLoadSetRefused,
                     {"get", "set 01 01 00 00 70 17", "set 03 03 00 00 b8 0b"},
                     false,
                     "frb2",
                     "hard-reset",
                     6000,
                     0},
        WatchdogCase{"dutiesResetRefused",
                     kDutiesImage,
                     kFrb2Stopped,
                     kResetRefused,
                     {"get", "set 03 03 00 00 b8 0b", "reset"},
                     false,
                     "os-load",
                     "power-cycle",
                     3000,
                     0}),
    [](const auto &info) { return std::string(info.param.name); });

// With the default profile the boot gains exactly the read, and the stop
// only for a running BIOS timer: the rest of the traffic is the same.
TEST(BootWatchdogDefault, AddsOnlyTheReadAndTheStopToTheBoot) {
  for (const char *watchdog : {kFrb2Plain, kFrb2Stopped}) {
    nlohmann::json without = nlohmann::json::object();
    without["bmc"]["watchdog"] = nlohmann::json::parse(watchdog);
    nlohmann::json with = BootToReadyToBoot();
    with["bmc"]["watchdog"] = without["bmc"]["watchdog"];
    auto a = Boot(without);
    auto b = Boot(with);
    std::vector<std::string> expected = a.m().bmc.CommandTrace();
    expected.push_back("06:25");
    if (watchdog == kFrb2Plain) expected.push_back("06:24");
    EXPECT_EQ(b.m().bmc.CommandTrace(), expected) << watchdog;
  }
}

// The stop alone is done once per boot: a second boot option's ReadyToBoot
// finds the BIOS timer stopped and the unit gone.
TEST(BootWatchdogDefault, TheStopAloneRunsOncePerBoot) {
  nlohmann::json s = BootToReadyToBoot({"ready-to-boot"});
  s["bmc"]["watchdog"] = nlohmann::json::parse(kFrb2Plain);
  auto b = Boot(s);
  ExpectCleanBoot(b);
  EXPECT_THAT(WatchdogTraffic(b.m()), ElementsAre("get", "set 01 01 00 00 70 17"));
}

// The BMC's timer as it stood after a timeline step, in virtual time.
struct WatchdogAt {
  uint64_t ns;
  bool running;
  uint8_t use;
  uint16_t initial;
  uint16_t present;
};

// Two boot options: the first returns after 200 s, and BDS signals
// ReadyToBoot again before it starts the second. The second gets a whole
// OS-load countdown of its own from that moment, not the 100 s left of the
// first one's (which would power-cycle the machine 150 s into its load).
TEST(BootWatchdogOsLoad, EveryBootOptionGetsAFreshCountdown) {
  nlohmann::json s =
      BootToReadyToBoot({"ready-to-boot", {{"advanceMs", 200000}}}, {{{"advanceMs", 150000}}});
  s["bmc"]["watchdog"] = nlohmann::json::parse(kFrb2Plain);
  std::vector<WatchdogAt> seen;
  auto b = Boot(s, kDutiesImage, [&seen](sim::Machine &m) {
    m.afterStep = [&seen](sim::Machine &machine, const std::string &step) {
      if (step != "ready-to-boot") return;
      const sim::BmcWatchdog &w = machine.bmc.watchdog;
      const uint64_t now = machine.board.Clock().NowNs();
      seen.push_back(
          {now, w.Running(), w.TimerUse(), w.InitialCountdown(), w.PresentCountdown(now)});
    };
  });
  ExpectCleanBoot(b);
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_FALSE(b.first().reset.has_value()) << "the OS-load timer of the first option ran out";

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].ns - seen[0].ns, 200000000000ull);
  for (const WatchdogAt &at : seen) {
    EXPECT_TRUE(at.running);
    EXPECT_EQ(at.use, sim::BmcWatchdog::kUseOsLoad);
    EXPECT_EQ(at.initial, 3000);
    EXPECT_EQ(at.present, 3000) << "the countdown was not set at this ReadyToBoot";
  }
  // First: the BIOS timer stopped, the OS-load timer set up and started.
  // Second: the running OS-load timer set up afresh and started again.
  EXPECT_THAT(WatchdogTraffic(b.m()),
              ElementsAre("get", "set 01 01 00 00 70 17", "set 03 03 00 00 b8 0b", "reset", "get",
                          "set 03 03 00 00 b8 0b", "reset"));
  const sim::BmcWatchdog &w = b.m().bmc.watchdog;
  EXPECT_TRUE(w.Running());
  EXPECT_TRUE(w.Expiries().empty());
  EXPECT_EQ(w.PresentCountdown(b.first().endNs), 1500) << "150 s into the second option's 300";
}

// Without the driver the BIOS timer would have reset the machine.
TEST(BootWatchdogDefault, AStoppedTimerNoLongerResetsTheMachine) {
  for (bool readyToBoot : {false, true}) {
    nlohmann::json s =
        readyToBoot ? BootToReadyToBoot({}, {{{"advanceMs", 700000}}}) : nlohmann::json::object();
    if (!readyToBoot) {
      s["firmware"]["timeline"] = {
          "late", "end-of-dxe", "exit-boot-services", {{"advanceMs", 700000}}};
    }
    s["bmc"]["watchdog"] = nlohmann::json::parse(kFrb2Plain);
    auto b = Boot(s);
    ASSERT_EQ(b.outcomes.size(), 1u);
    EXPECT_EQ(b.first().watchdogExpiry.has_value(), !readyToBoot);
    EXPECT_EQ(b.m().bmc.watchdog.Expiries().size(), readyToBoot ? 0u : 1u);
  }
}

// A hard-failed BMC gets no watchdog traffic either.
TEST(BootWatchdogDefault, HardFailedBmcIsLeftAlone) {
  nlohmann::json s = BootToReadyToBoot();
  s["bmc"]["app"]["selfTest"]["result"] = "fatal";
  s["bmc"]["watchdog"] = nlohmann::json::parse(kFrb2Plain);
  auto b = Boot(s, kDutiesImage);
  EXPECT_TRUE(WatchdogTraffic(b.m()).empty());
  EXPECT_TRUE(b.m().bmc.watchdog.Running());
}

// ---------------------------------------------------------------------------
// Firmware errors in the SEL.

// A System Firmware Progress entry of offset 00h, System Firmware Error
// (the progress events of the duties image are offset 02h).
bool IsFirmwareErrorEntry(const sim::SelRecord &e) { return e[10] == 0x0F && (e[13] & 0x0F) == 0; }

// The operation (event data 3:2) of every firmware-error entry.
std::vector<uint32_t> FirmwareErrorOperations(const sim::Machine &m) {
  std::vector<uint32_t> out;
  for (const auto &e : m.bmc.storage.Entries()) {
    if (IsFirmwareErrorEntry(e)) out.push_back(static_cast<uint32_t>(e[14] | (e[15] << 8)));
  }
  return out;
}

// The data of every Platform Event Message that carried a firmware error
// (event data 1 0xA0).
std::vector<std::vector<uint8_t>> FirmwareErrorEvents(const sim::Machine &m) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto &r : m.bmc.Requests(kNetFnSensorEvent, IpmiSensorEvent::kPlatformEvent)) {
    if (r.data.size() == 8 && r.data[5] == 0xA0) out.push_back(r.data);
  }
  return out;
}

nlohmann::json Report(const char *type, uint32_t value, const char *tpl = nullptr,
                      uint32_t count = 1) {
  nlohmann::json r = {{"type", type}, {"value", value}};
  if (tpl != nullptr) r["tpl"] = tpl;
  if (count != 1) r["count"] = count;
  return {{"reportStatusCode", r}};
}

struct StormCase {
  const char *name;
  Steps before;  // timeline steps before ReadyToBoot
  Steps after;   // after ExitBootServices
  std::vector<uint32_t> operations;
};
void PrintTo(const StormCase &c, std::ostream *os) { *os << c.name; }

class FirmwareErrorsInSel : public ::testing::TestWithParam<StormCase> {};

TEST_P(FirmwareErrorsInSel, EachLoggedErrorBecomesOneEntry) {
  const StormCase &c = GetParam();
  auto b = Boot(BootToReadyToBoot(c.before, c.after), kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(FirmwareErrorOperations(b.m()), ElementsAreArray(c.operations));
  // Read back as ipmitool lists it.
  std::vector<std::string> lines;
  std::istringstream list(sim::FormatSelList(b.m().bmc.storage.Entries()));
  for (std::string line; std::getline(list, line);) {
    if (line.find("System Firmware Error") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), c.operations.size());
  for (const std::string &line : lines) {
    EXPECT_THAT(line,
                ::testing::EndsWith("| System Firmwares #0x01 | System Firmware Error | Asserted"));
  }
  // Every entry is the same record but for the operation.
  for (const auto &e : b.m().bmc.storage.Entries()) {
    if (!IsFirmwareErrorEntry(e)) continue;
    EXPECT_EQ(e[2], 0x02);
    EXPECT_EQ(e[7], 0x01);
    EXPECT_EQ(e[8], 0x00);
    EXPECT_EQ(e[9], 0x04);
    EXPECT_EQ(e[11], 0x01);
    EXPECT_EQ(e[12], 0x6F);
    EXPECT_EQ(e[13], 0xA0);
  }
  // At ExitBootServices the handler left the router; the unit keeps its
  // events, and nothing else stays.
  EXPECT_TRUE(b.m().platform()->rscRouter.Handlers().empty());
  EXPECT_EQ(b.m().platform()->rscRouter.UnregisterCalls(), 1u);
  EXPECT_EQ(DriverEventsInGroup(b.m(), kEventGroupReadyToBootGuid),
            static_cast<int>(kOsLoadWatchdogEvents) + kFirmwareErrorUnitReadyToBootEvents);
  EXPECT_EQ(DriverEvents(b.m()), DefaultImageEvents(BootToReadyToBoot(c.before, c.after)) +
                                     kOsLoadWatchdogEvents + kFirmwareErrorUnitEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Storms, FirmwareErrorsInSel,
    ::testing::Values(
        StormCase{"oneMajorError", {Report("0x80000002", 0x03051001)}, {}, {0x1001}},
        StormCase{"severities",
                  {Report("0x40000002", 0x03050001), Report("0x80000002", 0x03050002),
                   Report("0x90000002", 0x03050003), Report("0xA0000002", 0x03050004),
                   Report("0x80000001", 0x03050005), Report("0x80000003", 0x03050006),
                   Report("0x00000002", 0x03050007), Report("0xC0000002", 0x03050008)},
                  {},
                  {0x0002, 0x0003, 0x0004}},
        StormCase{
            "atHighLevel", {Report("0x90000002", 0x0101ABCD, "TPL_HIGH_LEVEL")}, {}, {0xABCD}},
        StormCase{"atNotify",
                  {Report("0x80000002", 0x01010042, "TPL_NOTIFY", 3)},
                  {},
                  {0x0042, 0x0043, 0x0044}},
        // Twelve at TPL_HIGH_LEVEL before anything can be sent: the ring
        // keeps the newest eight.
        StormCase{"moreThanTheRingHolds",
                  {Report("0x80000002", 0x03050100, "TPL_HIGH_LEVEL", 12)},
                  {},
                  {0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B}},
        StormCase{"asManyAsTheRingHolds",
                  {Report("0x80000002", 0x03050100, "TPL_HIGH_LEVEL", 8)},
                  {},
                  {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}},
        // Sent as they come: a storm at TPL_APPLICATION loses nothing.
        StormCase{
            "manyAtApplication",
            {Report("0x80000002", 0x03050200, nullptr, 12)},
            {},
            {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B}},
        StormCase{"duringTheWatchdogRead",
                  {{{"reportStatusCode",
                     {{"type", "0x80000002"},
                      {"value", 0x03051234},
                      {"duringRequest", {{"netFn", 6}, {"command", "0x25"}}}}}}},
                  {},
                  {0x1234}},
        StormCase{
            "afterExitBootServices", {}, {Report("0x80000002", 0x03051001, "TPL_HIGH_LEVEL")}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// An error reported inside the BMC exchange of another caller's request at
// TPL_APPLICATION: the flush event's notification runs at once, inside that
// request, and must leave the entry for later. The request completes intact
// and the entry goes out once, at ReadyToBoot or, without it, at
// ExitBootServices.
TEST(FirmwareErrorsInSelDuringARequest, WaitForTheNextSafePoint) {
  for (bool readyToBoot : {true, false}) {
    SCOPED_TRACE(readyToBoot ? "ReadyToBoot" : "ExitBootServices");
    nlohmann::json s = BootToReadyToBoot();
    const nlohmann::json arm = {{"reportStatusCode",
                                 {{"type", "0x80000002"},
                                  {"value", 0x03055678},
                                  {"duringRequest", {{"netFn", 6}, {"command", 1}}}}}};
    nlohmann::json timeline = {"late", arm, "end-of-dxe"};
    if (readyToBoot) timeline.push_back("ready-to-boot");
    timeline.push_back("exit-boot-services");
    s["firmware"]["timeline"] = timeline;
    EFI_STATUS sendStatus = EFI_NOT_STARTED;
    uint8_t size = 0;
    size_t addsBeforeTheSafePoint = 0;
    size_t errorEventsBeforeTheSafePoint = 0;
    size_t logAfterRequest = 0;
    std::vector<uint32_t> activityPadDuringRequest;
    auto b = Boot(s, kDutiesImage, [&](sim::Machine &m) {
      m.afterStep = [&](sim::Machine &machine, const std::string &step) {
        if (step == arm.dump()) {
          // Runs after the report the step armed: the command-activity pad
          // must still be low, as the request is not over.
          machine.bmc.AddOverride([&](const sim::IpmiRequest &request)
                                      -> std::optional<std::optional<sim::IpmiResponse>> {
            if (request.netFn == kNetFnApp && request.command == 0x01) {
              activityPadDuringRequest.push_back(machine.chipset.gpio.PadDw(0x080B0013, 0) & 1);
            }
            return std::nullopt;
          });
        }
        if (step != "end-of-dxe") return;
        // Another driver's request, at TPL_APPLICATION.
        IpmiTransport *transport = machine.Transport();
        uint8_t response[16] = {};
        size = sizeof(response);
        sendStatus =
            transport->SendCommand(transport, kNetFnApp, 0, 0x01, nullptr, 0, response, &size);
        addsBeforeTheSafePoint =
            machine.bmc.Requests(kNetFnStorage, IpmiStorage::kAddSelEntry).size();
        errorEventsBeforeTheSafePoint = FirmwareErrorEvents(machine).size();
        logAfterRequest = machine.bmc.Log().size();
      };
    });
    ExpectCleanBoot(b);
    EXPECT_EQ(sendStatus, EFI_SUCCESS);
    EXPECT_EQ(size, 16u);
    EXPECT_THAT(activityPadDuringRequest, ElementsAre(0u));
    EXPECT_EQ(addsBeforeTheSafePoint, 2u) << "only the two clock-sync records so far";
    EXPECT_EQ(errorEventsBeforeTheSafePoint, 0u);
    EXPECT_THAT(FirmwareErrorOperations(b.m()), ElementsAre(0x5678u));
    // The entry's request came after the other request had ended, as a
    // Platform Event: the BMC took the driver's start event.
    const auto &log = b.m().bmc.Log();
    ASSERT_GT(log.size(), logAfterRequest);
    EXPECT_EQ(log[logAfterRequest - 1].request.command, 0x01);
    EXPECT_THAT(FirmwareErrorEvents(b.m()),
                ElementsAre(ElementsAre(0x01, 0x04, 0x0F, 0x01, 0x6F, 0xA0, 0x78, 0x56)));
    EXPECT_EQ(b.m().bmc.Requests(kNetFnStorage, IpmiStorage::kAddSelEntry).size(), 2u);
  }
}

// The router arrives after the driver: codes reported before it are not
// seen, codes after it are.
TEST(FirmwareErrorsInSelSetup, WaitsForALateRouter) {
  nlohmann::json s = BootToReadyToBoot();
  s["firmware"]["protocols"]["rscHandler"] = "late";
  s["firmware"]["timeline"] = {"end-of-dxe",    Report("0x80000002", 0x03050001),
                               "late",          Report("0x80000002", 0x03050002),
                               "ready-to-boot", "exit-boot-services"};
  auto b = Boot(s, kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(FirmwareErrorOperations(b.m()), ElementsAre(0x0002u));
  EXPECT_EQ(b.m().platform()->rscRouter.RegisterCalls(), 1u);
}

struct NoLoggingCase {
  const char *name;
  const char *image;
  const char *scenario;  // merged into the boot
  bool routerPresent;    // false: the unit still waits for it
  bool osLoadWatchdog;   // the OS-load watchdog's notification stays armed
};
void PrintTo(const NoLoggingCase &c, std::ostream *os) { *os << c.name; }

class FirmwareErrorsNotInSel : public ::testing::TestWithParam<NoLoggingCase> {};

// No handler stays registered and nothing is sent.
TEST_P(FirmwareErrorsNotInSel, LogsNothing) {
  const NoLoggingCase &c = GetParam();
  nlohmann::json s = BootToReadyToBoot(
      {Report("0x80000002", 0x03051001), Report("0x90000002", 0x03051002, "TPL_HIGH_LEVEL")});
  s.merge_patch(nlohmann::json::parse(c.scenario));
  auto b = Boot(s, c.image);
  for (const auto &o : b.outcomes) EXPECT_TRUE(o.violations.empty()) << o.violations.front();
  EXPECT_TRUE(FirmwareErrorOperations(b.m()).empty());
  EXPECT_TRUE(b.m().platform()->rscRouter.Handlers().empty());
  if (c.routerPresent) {
    EXPECT_EQ(DriverEvents(b.m()),
              DefaultImageEvents(s) + (c.osLoadWatchdog ? kOsLoadWatchdogEvents : 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareErrorsNotInSel,
    ::testing::Values(
        NoLoggingCase{"defaultProfile", kDefaultImage, "{}", true, false},
        // A hard-failed BMC gets no boot duty at all.
        NoLoggingCase{"hardFailedBmc", kDutiesImage,
                      R"({"bmc": {"app": {"selfTest": {"result": "fatal"}}}})", true, false},
        NoLoggingCase{"routerRefuses", kDutiesImage,
                      R"({"statusCode": {"rscHandler": {"registerStatus": "0x8000000000000009"}}})",
                      true, true},
        NoLoggingCase{"noRouter", kDutiesImage,
                      R"({"firmware": {"protocols": {"rscHandler": false}}})", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Which CreateEventEx of a healthy boot of the duties image creates the
// address-conversion event: the last one in the VirtualAddressChange group
// (the status-code reporter's comes first).
uint64_t AddressConversionCreation() {
  auto b = Boot(BootToReadyToBoot(), kDutiesImage);
  uint64_t n = 0;
  uint64_t found = 0;
  for (const auto &call : b.m().firmware()->Calls()) {
    if (call.service != "CreateEventEx") continue;
    ++n;
    if (call.detail.find("group VirtualAddressChange") != std::string::npos) found = n;
  }
  return found;
}

// The entry fails at its last step (no address-conversion event), after the
// handler has registered: the image is unloaded, so the handler must have
// left the router, and the unit's events must be gone with the rest.
TEST(FirmwareErrorsInSelSetup, AFailedEntryLeavesTheRouter) {
  const uint64_t nth = AddressConversionCreation();
  ASSERT_GT(nth, 1u);
  auto b = Boot(BootToReadyToBoot({Report("0x80000002", 0x03051001)}), kDutiesImage,
                [nth](sim::Machine &m) {
                  m.beforeEntry = [nth](sim::Machine &machine) {
                    machine.firmware()->FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, nth);
                  };
                });
  ASSERT_TRUE(b.first().entryReturned);
  EXPECT_EQ(b.first().entryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(b.first().unloadViolations.empty());
  EXPECT_EQ(b.m().platform()->rscRouter.RegisterCalls(), 1u);
  EXPECT_TRUE(b.m().platform()->rscRouter.Handlers().empty());
  EXPECT_EQ(DriverEvents(b.m()), 0u);
  EXPECT_TRUE(FirmwareErrorOperations(b.m()).empty());
}

// The same failure while another driver holds IpmiTransport (its uninstall
// is refused): the transport, the KCS back-end's ExitBootServices event and
// the handler all point into the image, so the image stays loaded with
// everything it started, and the failure is reported as a status code, which
// the unit logs in the SEL like any major error.
TEST(FirmwareErrorsInSelSetup, AFailedEntryWhoseTransportIsHeldStaysLoaded) {
  const uint64_t nth = AddressConversionCreation();
  ASSERT_GT(nth, 1u);
  auto b = Boot(
      BootToReadyToBoot({Report("0x80000002", 0x03051001)}), kDutiesImage, [nth](sim::Machine &m) {
        m.beforeEntry = [nth](sim::Machine &machine) {
          machine.firmware()->FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, nth);
          machine.firmware()->FailService("UninstallProtocolInterface", EFI_ACCESS_DENIED, 1);
        };
      });
  ExpectCleanBoot(b);
  ASSERT_TRUE(b.first().entryReturned);
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_THAT(b.StatusCodes(), ElementsAre(0x0002100Cu, 0x03051001u));
  EXPECT_NE(b.m().firmware()->FindProtocol(kIpmiTransportProtocolGuid), nullptr);
  EXPECT_THAT(FirmwareErrorOperations(b.m()), ElementsAre(0x100Cu, 0x1001u));
  EXPECT_EQ(b.m().platform()->rscRouter.UnregisterCalls(), 1u) << "at ExitBootServices";
}

// A soft-failed BMC's own self-test codes are minor errors: not logged.
TEST(FirmwareErrorsInSelSetup, SelfTestCodesAreNotLogged) {
  nlohmann::json s = BootToReadyToBoot({Report("0x40000002", 0x00021001)});
  s["bmc"]["app"]["selfTest"] = {{"result", "corrupted"}, {"detail", "0x81"}};
  auto b = Boot(s, kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(b.StatusCodes(), ElementsAre(0x0002100Au, 0x00021003u, 0x00021001u, 0x00021001u));
  EXPECT_TRUE(FirmwareErrorOperations(b.m()).empty());
  EXPECT_EQ(b.m().platform()->rscRouter.RegisterCalls(), 1u);
}

// ---------------------------------------------------------------------------
// The boot's progress as System Firmware Progress events.

namespace progress {

// The progress code (event data 2) of every System Firmware Progress entry
// of offset 02h in the SEL, in the order they were logged; each entry is
// checked to be the driver's exact record (generator: system firmware, or
// over IPMB the requester's slave address).
std::vector<uint8_t> ProgressCodesInSel(const sim::Machine &m, uint8_t generator = 0x01) {
  std::vector<uint8_t> out;
  for (const auto &e : m.bmc.storage.Entries()) {
    if (e[10] != 0x0F || (e[13] & 0x0F) != 0x02) continue;
    // Record type, generator (system firmware, channel 0), EvMRev 0x04,
    // sensor 0x01, sensor-specific assertion, data 1 0xC2, data 3 unspecified.
    EXPECT_EQ(e[2], 0x02);
    EXPECT_EQ(e[7], generator);
    EXPECT_EQ(e[8], 0x00);
    EXPECT_EQ(e[9], 0x04);
    EXPECT_EQ(e[11], 0x01);
    EXPECT_EQ(e[12], 0x6F);
    EXPECT_EQ(e[13], 0xC2);
    EXPECT_EQ(e[15], 0xFF);
    out.push_back(e[14]);
  }
  return out;
}

size_t PlatformEvents(const sim::Machine &m) {
  return m.bmc.Requests(kNetFnSensorEvent, IpmiSensorEvent::kPlatformEvent).size();
}

nlohmann::json Progress(uint32_t value, const char *tpl = nullptr) {
  return Report("0x00000001", value, tpl);
}

struct ProgressCase {
  const char *name;
  Steps before;  // timeline steps before ReadyToBoot
  Steps after;   // after ExitBootServices
  std::vector<uint8_t> codes;
};
void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }

class ProgressEvents : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressEvents, TheSelHoldsTheBootsProgressInOrder) {
  const ProgressCase &c = GetParam();
  auto b = Boot(BootToReadyToBoot(c.before, c.after), kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(ProgressCodesInSel(b.m()), ElementsAreArray(c.codes));
  EXPECT_EQ(PlatformEvents(b.m()), c.codes.size()) << "each accepted, none repeated";
  // The milestone notifications ran once and are gone (the default image
  // keeps the same events in both groups); the router's handler is the
  // firmware-error unit's own.
  auto plain = Boot(BootToReadyToBoot(c.before, c.after));
  EXPECT_EQ(DriverEventsInGroup(b.m(), kEventGroupEndOfDxeGuid),
            DriverEventsInGroup(plain.m(), kEventGroupEndOfDxeGuid));
  EXPECT_EQ(DriverEventsInGroup(b.m(), kEventGroupReadyToBootGuid),
            static_cast<int>(kOsLoadWatchdogEvents) + kFirmwareErrorUnitReadyToBootEvents);
  EXPECT_EQ(b.m().platform()->rscRouter.RegisterCalls(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, ProgressEvents,
    ::testing::Values(
        // The driver's start (management controller), EndOfDxe (baseboard),
        // ReadyToBoot (starting the OS boot).
        ProgressCase{"milestones", {}, {}, {0x0D, 0x14, 0x13}},
        // Router codes with an IPMI equivalent, each once: PCI enumeration
        // and resource allocation are both PCI resource configuration.
        ProgressCase{"routerCodes",
                     {Progress(0x02011000), Progress(0x02011001), Progress(0x01030000),
                      Progress(0x02020000, "TPL_HIGH_LEVEL"), Progress(0x01011001)},
                     {},
                     {0x0D, 0x14, 0x07, 0x09, 0x06, 0x17, 0x13}},
        // Not progress codes, or progress codes without an equivalent.
        ProgressCase{"unmapped",
                     {Progress(0x03051005), Report("0x00000003", 0x02011001),
                      Report("0x40000002", 0x01030000)},
                     {},
                     {0x0D, 0x14, 0x13}},
        // The router's own ReadyToBoot code comes first: the milestone adds
        // nothing, and a second boot option's ReadyToBoot neither.
        ProgressCase{
            "readyToBootOnce", {Progress(0x03051000), "ready-to-boot"}, {}, {0x0D, 0x14, 0x13}},
        // After ExitBootServices nothing is sent.
        ProgressCase{"afterExitBootServices",
                     {},
                     {Progress(0x02011001), Progress(0x01030000, "TPL_HIGH_LEVEL")},
                     {0x0D, 0x14, 0x13}},
        // Reported inside another request (the watchdog read at ReadyToBoot):
        // sent once that request is over.
        ProgressCase{"duringARequest",
                     {{{"reportStatusCode",
                        {{"type", "0x00000001"},
                         {"value", 0x02011001},
                         {"duringRequest", {{"netFn", 6}, {"command", "0x25"}}}}}}},
                     {},
                     {0x0D, 0x14, 0x07, 0x13}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
  const char *name;
  const char *scenario;  // merged into the boot
  size_t events;         // Platform Event requests the BMC received
  std::vector<uint8_t> codes;
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class ProgressEventsRefused : public ::testing::TestWithParam<RefusalCase> {};

// A refused or failed event ends the events for the boot; the firmware
// errors reported after it go to Add SEL Entry, and none is lost.
TEST_P(ProgressEventsRefused, NoMoreEventsAndFirmwareErrorsFallBackToAddSelEntry) {
  const RefusalCase &c = GetParam();
  nlohmann::json s = BootToReadyToBoot(
      {Report("0x80000002", 0x03051001), Progress(0x02011001), Report("0x80000002", 0x03051002)});
  s.merge_patch(nlohmann::json::parse(c.scenario));
  auto b = Boot(s, kDutiesImage);
  for (const auto &o : b.outcomes) EXPECT_TRUE(o.violations.empty()) << o.violations.front();
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_EQ(PlatformEvents(b.m()), c.events);
  EXPECT_THAT(ProgressCodesInSel(b.m()), ElementsAreArray(c.codes));
  EXPECT_THAT(FirmwareErrorOperations(b.m()), ElementsAre(0x1001u, 0x1002u));
  // Two clock-sync records and both firmware errors.
  EXPECT_EQ(b.m().bmc.Requests(kNetFnStorage, IpmiStorage::kAddSelEntry).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgressEventsRefused,
    ::testing::Values(
        // No event receiver: the start event is answered 0xC1 and is the only one.
        RefusalCase{"noEventReceiver", R"({"bmc": {"event": {"platformEvent": false}}})", 1, {}},
        RefusalCase{"startFailed",
                    R"({"bmc": {"overrides": [{"netFn": 4, "command": 2, "completionCode": "0xFF",
                        "times": 1}]}})",
                    1,
                    {}},
        RefusalCase{"startUnanswered",
                    R"({"bmc": {"overrides": [{"netFn": 4, "command": 2, "noAnswer": true,
                        "times": 1}]}})",
                    1,
                    {}},
        // The start and EndOfDxe accepted; the first firmware error's event
        // refused: it goes to Add SEL Entry, and so does the second; the
        // PCI code and ReadyToBoot are not sent.
        RefusalCase{"errorEventRefused",
                    R"({"bmc": {"overrides": [{"netFn": 4, "command": 2,
                        "requestData": [1, 4, 15, 1, "0x6F", "0xA0"], "completionCode": "0xC1"}]}})",
                    3,
                    {0x0D, 0x14}}),
    [](const auto &info) { return std::string(info.param.name); });

// Accepted events carry the firmware errors: the SEL holds each once, in
// the order reported, among the progress records.
TEST(ProgressEventsAccepted, FirmwareErrorsGoAsEvents) {
  auto b = Boot(BootToReadyToBoot({Report("0x80000002", 0x03051001), Progress(0x02011001),
                                   Report("0x90000002", 0x03051002, "TPL_HIGH_LEVEL")}),
                kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(FirmwareErrorEvents(b.m()),
              ElementsAre(ElementsAre(0x01, 0x04, 0x0F, 0x01, 0x6F, 0xA0, 0x01, 0x10),
                          ElementsAre(0x01, 0x04, 0x0F, 0x01, 0x6F, 0xA0, 0x02, 0x10)));
  EXPECT_EQ(b.m().bmc.Requests(kNetFnStorage, IpmiStorage::kAddSelEntry).size(), 2u)
      << "the two clock-sync records alone";
  std::vector<std::pair<uint8_t, uint8_t>> sel;  // event data 1 and 2 of each record
  for (const auto &e : b.m().bmc.storage.Entries()) {
    if (e[10] == 0x0F) sel.emplace_back(e[13], e[14]);
  }
  EXPECT_THAT(
      sel, ElementsAre(
               std::pair<uint8_t, uint8_t>{0xC2, 0x0D}, std::pair<uint8_t, uint8_t>{0xC2, 0x14},
               std::pair<uint8_t, uint8_t>{0xA0, 0x01}, std::pair<uint8_t, uint8_t>{0xC2, 0x07},
               std::pair<uint8_t, uint8_t>{0xA0, 0x02}, std::pair<uint8_t, uint8_t>{0xC2, 0x13}));
}

// Over IPMB the request has no generator ID byte: the BMC takes the
// requester's address for it.
TEST(ProgressEventsOverIpmb, LeaveTheGeneratorToTheRequesterAddress) {
  nlohmann::json s = BootToReadyToBoot({Progress(0x02011001)});
  s.merge_patch(nlohmann::json::parse(R"({"setup": {"bmcInterfaceType": 5},
                                          "firmware": {"protocols": {"i2cMaster": true}}})"));
  auto b = Boot(s, kDutiesImage);
  ExpectCleanBoot(b);
  EXPECT_THAT(ProgressCodesInSel(b.m(), 0x20), ElementsAre(0x0D, 0x14, 0x07, 0x13));
  for (const auto &r : b.m().bmc.Requests(kNetFnSensorEvent, IpmiSensorEvent::kPlatformEvent)) {
    EXPECT_THAT(r.data, ElementsAre(0x04, 0x0F, 0x01, 0x6F, 0xC2, ::testing::_, 0xFF));
  }
}

// The default profile sends no event and keeps the boot's traffic: the
// same boot, with progress and error codes reported, shows neither
// a Platform Event nor a progress record.
TEST(ProgressEventsDefault, SendsNone) {
  auto b = Boot(BootToReadyToBoot({Progress(0x02011001), Report("0x80000002", 0x03051001)}));
  ExpectCleanBoot(b);
  EXPECT_EQ(PlatformEvents(b.m()), 0u);
  EXPECT_TRUE(ProgressCodesInSel(b.m()).empty());
  const auto trace = b.m().bmc.CommandTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "04:02"), 0);
}

}  // namespace progress

}  // namespace
