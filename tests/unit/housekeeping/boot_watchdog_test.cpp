// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot watchdog unit against the BMC model: the requests it builds, the
// settings the board profile gives it, and its ReadyToBoot notification.
#include <gmock/gmock.h>

#include <utility>

#include "base/driver_events.h"
#include "housekeeping/boot_watchdog.h"
#include "include/ipmi_commands.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using hktest::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pure encoders: the bytes of Set Watchdog Timer, written out.
struct StopCase {
  const char *name;
  // Nine bytes in wire order: completion code, timer use, actions, pre-timeout, expiration flags,
  // then the initial and the present countdown, each low byte first in units of 100 ms. In "frb2",
  // 0x08, 0x07 is 0x0708 = 1800, which is 180 s.
  std::vector<uint8_t> get;  // Get Watchdog Timer response, completion code first
  // The six request bytes expected back: timer use, actions, pre-timeout, expiration flags to
  // clear, initial countdown. The present countdown of the response has no place here.
  std::vector<uint8_t> set;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be printed as a raw byte dump instead of its
// name.
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class WatchdogStopRequest : public ::testing::TestWithParam<StopCase> {};

// Bit 6 of the timer use byte means "running" in the response and "don't stop" in the request.
// Sending the byte back with that bit clear is what stops the timer: 0x41 becomes 0x01, and 0xC2
// becomes 0x82 with the don't-log bit 7 kept.
TEST_P(WatchdogStopRequest, RepeatsTheTimerWithDontStopClear) {
  const StopCase &c = GetParam();
  GetWatchdogTimerResponse current;
  // This has to come before the copy: a case with too few bytes would make memcpy read past the
  // end of the vector.
  ASSERT_EQ(c.get.size(), sizeof(current));
  std::memcpy(&current, c.get.data(), sizeof(current));
  SetWatchdogTimerRequest request;
  // The fill makes a forgotten field visible. A byte the builder does not write stays 0xAA and
  // fails the comparison, where a zeroed buffer would hide it in the fields expected to be 0x00.
  std::memset(&request, 0xAA, sizeof(request));
  BuildWatchdogStopRequest(&current, &request);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&request);
  EXPECT_THAT(std::vector<uint8_t>(bytes, bytes + sizeof(request)), ElementsAreArray(c.set));
}

// The countdowns are repeated as they were read, up to 0xFFFF. In "postDontLog" the flags byte
// 0x0A of the response becomes 0x00, because a 1 bit in that request byte would clear the flag. In
// "reservedBits" 0x79 loses bits 6 to 3 and leaves 0x01.
INSTANTIATE_TEST_SUITE_P(Timers, WatchdogStopRequest,
                         ::testing::Values(
                             // Running FRB2, hard reset, 3 minutes.
                             StopCase{"frb2",
                                      {0x00, 0x41, 0x01, 0x00, 0x00, 0x08, 0x07, 0x00, 0x05},
                                      {0x01, 0x01, 0x00, 0x00, 0x08, 0x07}},
                             // Running BIOS/POST with don't log, NMI pre-timeout of 5 s, power
                             // cycle; expiration flags FRB2 and OS Load set: none cleared.
                             StopCase{"postDontLog",
                                      {0x00, 0xC2, 0x23, 0x05, 0x0A, 0x58, 0x02, 0x10, 0x00},
                                      {0x82, 0x23, 0x05, 0x00, 0x58, 0x02}},
                             // Reserved bits 5:3 of the timer use are not sent back.
                             StopCase{"reservedBits",
                                      {0x00, 0x79, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},
                                      {0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct OsLoadCase {
  const char *name;
  // Whole seconds, while the request counts in 100 ms: 300 becomes 3000 = 0x0BB8, sent as 0xB8,
  // 0x0B.
  uint16_t seconds;
  uint8_t action;
  std::vector<uint8_t> set;
};
void PrintTo(const OsLoadCase &c, std::ostream *os) { *os << c.name; }

class OsLoadWatchdogRequest : public ::testing::TestWithParam<OsLoadCase> {};

// The first byte expected is 0x03: the OS Load use with bit 6 clear, so this request by itself
// starts nothing. In RunBootWatchdog a Reset Watchdog Timer (0x22) follows to start the countdown.
TEST_P(OsLoadWatchdogRequest, SetsUpAnOsLoadTimerThatDoesNotRunYet) {
  const OsLoadCase &c = GetParam();
  SetWatchdogTimerRequest request;
  std::memset(&request, 0xAA, sizeof(request));
  BuildOsLoadWatchdogRequest(c.seconds, c.action, &request);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&request);
  EXPECT_THAT(std::vector<uint8_t>(bytes, bytes + sizeof(request)), ElementsAreArray(c.set));
}

// The named actions are the values of the timer actions byte.
TEST(WatchdogActions, NamedActionsAreTheWireValues) {
  // The right-hand values are written as literals so that a changed constant fails here. The other
  // tests pass the constants on by name and would follow such a change unnoticed.
  const std::pair<uint8_t, uint8_t> actions[] = {{kWatchdogActionNone, 0x00},
                                                 {kWatchdogActionHardReset, 0x01},
                                                 {kWatchdogActionPowerDown, 0x02},
                                                 {kWatchdogActionPowerCycle, 0x03}};
  for (const auto &[action, wire] : actions) {
    SetWatchdogTimerRequest request;
    BuildOsLoadWatchdogRequest(60, action, &request);
    EXPECT_EQ(request.TimerActions, wire);
  }
}

// The cap is at 6553 s because 6553 * 10 = 65530 = 0xFFFA still fits 16 bits and 65540 would not.
// 60000 s must give the same bytes and not a wrapped, much shorter countdown. For "actionMasked",
// 0x31 keeps its low bits 0x01 and loses the pre-timeout interrupt in bits 6:4.
INSTANTIATE_TEST_SUITE_P(
    Settings, OsLoadWatchdogRequest,
    ::testing::Values(
        OsLoadCase{"fiveMinutesHardReset", 300, 1, {0x03, 0x01, 0x00, 0x00, 0xB8, 0x0B}},
        OsLoadCase{"oneSecondNoAction", 1, 0, {0x03, 0x00, 0x00, 0x00, 0x0A, 0x00}},
        OsLoadCase{"powerDown", 120, 2, {0x03, 0x02, 0x00, 0x00, 0xB0, 0x04}},
        OsLoadCase{"longest", 6553, 3, {0x03, 0x03, 0x00, 0x00, 0xFA, 0xFF}},
        // 16 bits of 100 ms hold no more than 6553 s.
        OsLoadCase{"cappedAtTheLongest", 60000, 3, {0x03, 0x03, 0x00, 0x00, 0xFA, 0xFF}},
        // Only the timeout action: no pre-timeout interrupt sneaks in.
        OsLoadCase{"actionMasked", 300, 0x31, {0x03, 0x01, 0x00, 0x00, 0xB8, 0x0B}}),
    [](const auto &info) { return std::string(info.param.name); });

class BootWatchdogTest : public hktest::HousekeepingTest {
 protected:
  // Some tests end with the notification still armed, so it is withdrawn here after each one. An
  // armed unit ignores a second arming, and a leftover would therefore affect the next test.
  void TearDown() override { WithdrawBootWatchdog(); }
  void Watchdog(const char *json) {
    // The model gets the current time as the start of its countdown. Configure the timer before
    // moving the clock, or the time passed is not counted.
    bmc.watchdog.Configure(nlohmann::json::parse(json), clock.NowNs());
  }
  // Set Watchdog Timer requests' data, in order.
  std::vector<std::vector<uint8_t>> Sets() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &r : Requests(kNetFnApp, 0x24)) out.push_back(r.data);
    return out;
  }
  // Filtering by the notify function keeps events of other origin out of the counts. The result is
  // a copy of the live events at the time of the call, so call it again after a signal.
  std::vector<sim::EventInfo> UnitEvents() const {
    std::vector<sim::EventInfo> out;
    for (const auto &e : firmware->LiveEvents()) {
      if (e.notify == OnReadyToBootWatchdog) out.push_back(e);
    }
    return out;
  }
};

// Settings the default profile never has: each switch alone.
TEST_F(BootWatchdogTest, WithTheStopOffARunningBiosTimerIsNeitherStoppedNorReplaced) {
  Watchdog(R"({"timerUse": "frb2", "running": true, "initialCountdown": 3000})");
  const BootWatchdogSettings settings = {false, 300, kWatchdogActionHardReset};
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings), EFI_SUCCESS);
  // Trace entries are net function and command in hex: 06:25 is Get Watchdog Timer, 06:24 Set and
  // 06:22 Reset. The lone Get shows that a running timer of another use also keeps the OS-load
  // timer from being set up.
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25"));
  EXPECT_TRUE(bmc.watchdog.Running());
  EXPECT_EQ(bmc.watchdog.TimerUse(), 1);
}

TEST_F(BootWatchdogTest, WithTheStopOffAStoppedTimerStillGetsTheOsLoadTimer) {
  Watchdog(R"({"timerUse": "frb2", "running": false, "initialCountdown": 3000})");
  const BootWatchdogSettings settings = {false, 60, kWatchdogActionPowerDown};
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings), EFI_SUCCESS);
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25", "06:24", "06:22"));
  // One Set and not two: a timer that is not running needs no stop, whatever the switch says. 60 s
  // is 600 = 0x0258, sent as 0x58, 0x02.
  EXPECT_THAT(Sets(), ElementsAre(Bytes({0x03, 0x02, 0x00, 0x00, 0x58, 0x02})));
  EXPECT_TRUE(bmc.watchdog.Running());
  // The clock has not moved since the Reset, so the full 600 units remain.
  EXPECT_EQ(bmc.watchdog.PresentCountdown(clock.NowNs()), 600);
}

// Every outcome, with the status it returns.
struct RunCase {
  const char *name;
  const char *watchdog;
  // Scripted answers that take the place of the model's own for the commands they match. An empty
  // list leaves the model to answer.
  std::vector<hktest::Rule> overrides;
  EFI_STATUS status;
  // The commands expected on the wire, in order. The last entry is the one that failed, or the
  // Reset when everything succeeded.
  std::vector<std::string> trace;
};
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class BootWatchdogRun : public BootWatchdogTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(BootWatchdogRun, StopsAtTheFirstFailure) {
  const RunCase &c = GetParam();
  Watchdog(c.watchdog);
  for (const auto &rule : c.overrides) bmc.AddScriptRule(rule);
  // Both the stop and the OS-load timer are asked for, so with a running FRB2 timer the full
  // sequence can be reached: Get, Set to stop, Set for OS load, Reset.
  const BootWatchdogSettings settings = {true, 300, kWatchdogActionPowerCycle};
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings), c.status);
  EXPECT_THAT(CommandTrace(), ElementsAreArray(c.trace));
}

// The countdown is in units of 100 ms, so 3000 is 300 s.
constexpr const char *kRunningFrb2 =
    R"({"timerUse": "frb2", "running": true, "initialCountdown": 3000})";

// Both Set requests are the same command, so "osLoadRefused" needs Nth(2) to let the stop through
// and refuse the second one; "stopRefused" hits the first. "shortAnswer" carries seven data bytes
// after the completion code where eight are due. A missing answer gives EFI_TIMEOUT, while a
// completion code other than zero gives EFI_DEVICE_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BootWatchdogRun,
    ::testing::Values(
        RunCase{"allDone", kRunningFrb2, {}, EFI_SUCCESS, {"06:25", "06:24", "06:24", "06:22"}},
        RunCase{"unsupported", R"({"supported": false})", {}, EFI_DEVICE_ERROR, {"06:25"}},
        RunCase{"noAnswer",
                kRunningFrb2,
                {hktest::Rule::Silence(kNetFnApp, 0x25)},
                EFI_TIMEOUT,
                {"06:25"}},
        RunCase{"shortAnswer",
                kRunningFrb2,
                {hktest::Rule::Answer(kNetFnApp, 0x25, 0x00,
                                      {0x41, 0x01, 0x00, 0x00, 0xB8, 0x0B, 0xB8})},
                EFI_BAD_BUFFER_SIZE,
                {"06:25"}},
        // A completion code the back-ends pass as success is still no answer.
        RunCase{
            "getCompletionCode80",
            kRunningFrb2,
            {hktest::Rule::Answer(kNetFnApp, 0x25, 0x80, {0x41, 1, 0, 0, 0xB8, 0x0B, 0xB8, 0x0B})},
            EFI_DEVICE_ERROR,
            {"06:25"}},
        RunCase{"stopRefused",
                kRunningFrb2,
                {hktest::Rule::Answer(kNetFnApp, 0x24, 0xCC)},
                EFI_DEVICE_ERROR,
                {"06:25", "06:24"}},
        RunCase{"stopCompletionCode81",
                kRunningFrb2,
                {hktest::Rule::Answer(kNetFnApp, 0x24, 0x81)},
                EFI_DEVICE_ERROR,
                {"06:25", "06:24"}},
        RunCase{"osLoadRefused",
                kRunningFrb2,
                {hktest::Rule::Answer(kNetFnApp, 0x24, 0xCC).Nth(2)},
                EFI_DEVICE_ERROR,
                {"06:25", "06:24", "06:24"}},
        RunCase{"resetUninitialised",
                kRunningFrb2,
                {hktest::Rule::Answer(kNetFnApp, 0x22, 0x80)},
                EFI_DEVICE_ERROR,
                {"06:25", "06:24", "06:24", "06:22"}},
        RunCase{"resetNoAnswer",
                kRunningFrb2,
                {hktest::Rule::Silence(kNetFnApp, 0x22)},
                EFI_TIMEOUT,
                {"06:25", "06:24", "06:24", "06:22"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootWatchdogTest, RefusesNullArgumentsBeforeSending) {
  const BootWatchdogSettings settings = {true, 0, 0};
  EXPECT_EQ(RunBootWatchdog(nullptr, &settings), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, nullptr), EFI_INVALID_PARAMETER);
  // Checked after both calls: neither null argument may cost even the Get request.
  EXPECT_TRUE(bmc.Log().empty());
}

// The Get answer is offered nine bytes, the others one.
TEST_F(BootWatchdogTest, OffersTheResponseSizesOfTheCommands) {
  Watchdog(kRunningFrb2);
  const BootWatchdogSettings settings = {true, 300, kWatchdogActionHardReset};
  (void)RunBootWatchdog(&instance.Transport, &settings);
  // In order of sending: Get with its completion code and eight data bytes, then the stop, the
  // OS-load Set and the Reset, which answer with a completion code alone.
  EXPECT_THAT(ResponseCapacities(), ElementsAre(9, 1, 1, 1));
}

TEST_F(BootWatchdogTest, EveryCommandGoesToLunZero) {
  Watchdog(kRunningFrb2);
  const BootWatchdogSettings settings = {true, 300, kWatchdogActionHardReset};
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings), EFI_SUCCESS);
  // Without this count the loop below would pass on an empty or shortened list of requests.
  ASSERT_EQ(Requests().size(), 4u);
  for (const sim::IpmiRequest &request : Requests()) EXPECT_EQ(request.lun, 0);
}

TEST_F(BootWatchdogTest, ArmsOneReadyToBootNotificationThatClosesItselfAfterTheStop) {
  Watchdog(kRunningFrb2);
  // Zero seconds means no OS-load timer, which leaves the stop as the single piece of work and
  // lets the event close after one run.
  const BootWatchdogSettings settings = {true, 0, 0};
  ArmBootWatchdogWith(&settings);
  ASSERT_EQ(UnitEvents().size(), 1u);
  // Has to be a copy: UnitEvents() returns a temporary vector, and a reference to its element
  // would dangle after this statement.
  const sim::EventInfo event = UnitEvents().front();
  EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(event.notifyTpl, TPL_CALLBACK);
  ASSERT_TRUE(event.group.has_value());
  EXPECT_EQ(sim::GuidToString(*event.group), "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
  EXPECT_EQ(TrackedDriverEventCount(), 1u);
  EXPECT_TRUE(bmc.Log().empty()) << "nothing is sent before ReadyToBoot";

  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25", "06:24"));
  EXPECT_TRUE(UnitEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  // Still the Get and the Set of the first signal: the second one found no event to run.
  EXPECT_EQ(bmc.Log().size(), 2u);
}

// The stop alone: a BMC without a watchdog still ends the unit's work.
TEST_F(BootWatchdogTest, TheStopAloneClosesItsEventWhateverTheBmcAnswered) {
  Watchdog(R"({"supported": false})");
  // The action of 1 has no effect here, since zero seconds already rules out the OS-load timer.
  const BootWatchdogSettings settings = {true, 0, 1};
  ArmBootWatchdogWith(&settings);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25"));
  EXPECT_TRUE(UnitEvents().empty());
}

// With an OS-load timer every ReadyToBoot (one per boot option started)
// runs the work, whatever the BMC answered the last time.
TEST_F(BootWatchdogTest, WithAnOsLoadTimerTheNotificationStaysArmedForEveryBootOption) {
  Watchdog(R"({"supported": false})");
  const BootWatchdogSettings settings = {true, 300, 1};
  ArmBootWatchdogWith(&settings);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25"));
  ASSERT_EQ(UnitEvents().size(), 1u);
  EXPECT_EQ(TrackedDriverEventCount(), 1u);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  // The trace accumulates over the test, so the second entry is the one command added by the
  // second signal.
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25", "06:25"));
  EXPECT_EQ(UnitEvents().size(), 1u);
  WithdrawBootWatchdog();
  EXPECT_TRUE(UnitEvents().empty());
}

// The OS-load timer of a boot option that returned is set up afresh at the
// next ReadyToBoot; one the unit did not start, or a timer of another use,
// is left alone.
struct RenewCase {
  const char *name;
  // Passed to RunBootWatchdog by address: it is read to recognise the unit's own timer and written
  // with the state after the run.
  bool ours;             // the unit started the OS-load timer at an earlier ReadyToBoot
  const char *watchdog;  // the BMC's timer at this ReadyToBoot
  std::vector<std::string> trace;
  bool oursAfter;
  uint16_t present;  // the BMC's countdown afterwards
};
void PrintTo(const RenewCase &c, std::ostream *os) { *os << c.name; }

class BootWatchdogRenew : public BootWatchdogTest,
                          public ::testing::WithParamInterface<RenewCase> {};

TEST_P(BootWatchdogRenew, OnlyTheUnitsOwnOsLoadTimerIsRenewed) {
  const RenewCase &c = GetParam();
  Watchdog(c.watchdog);
  // 100 s is 1000 units of 100 ms. A timer left alone therefore reads 3000 - 1000 = 2000
  // afterwards, and one set up afresh reads the full 3000, which tells the two apart.
  clock.AdvanceNs(100000000000ull);  // 100 s of the last option's load
  const BootWatchdogSettings settings = {true, 300, kWatchdogActionPowerCycle};
  bool ours = c.ours;
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings, &ours), EFI_SUCCESS);
  EXPECT_THAT(CommandTrace(), ElementsAreArray(c.trace));
  EXPECT_EQ(ours, c.oursAfter);
  EXPECT_TRUE(bmc.watchdog.Running());
  EXPECT_EQ(bmc.watchdog.PresentCountdown(clock.NowNs()), c.present);
}

constexpr const char *kRunningOsLoad =
    R"({"timerUse": "os-load", "running": true, "timeoutAction": "power-cycle",
        "initialCountdown": 3000})";

// In "ownOsLoad" there is a single Set although the stop is switched on: the running timer is set
// anew without being stopped first. In "smsOs" the running timer has another use, so the unit
// gives up its claim as well as leaving the timer alone.
INSTANTIATE_TEST_SUITE_P(
    Timers, BootWatchdogRenew,
    ::testing::Values(
        RenewCase{"ownOsLoad", true, kRunningOsLoad, {"06:25", "06:24", "06:22"}, true, 3000},
        RenewCase{"othersOsLoad", false, kRunningOsLoad, {"06:25"}, false, 2000},
        RenewCase{"smsOs",
                  true,
                  R"({"timerUse": "sms-os", "running": true, "initialCountdown": 3000})",
                  {"06:25"},
                  false,
                  2000},
        // The last option's loader stopped it: a new one, as at the first.
        RenewCase{"stopped",
                  true,
                  R"({"timerUse": "os-load", "running": false, "initialCountdown": 3000})",
                  {"06:25", "06:24", "06:22"},
                  true,
                  3000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootWatchdogTest, AFailedStartLeavesNoTimerOfTheUnits) {
  Watchdog(kRunningOsLoad);
  // Get and Set succeed and the Reset is refused, so the failure comes at the last step, after the
  // timer has been set up but before it is started.
  bmc.AddScriptRule(hktest::Rule::Answer(kNetFnApp, 0x22, 0x80));
  const BootWatchdogSettings settings = {true, 300, kWatchdogActionPowerCycle};
  bool ours = true;
  EXPECT_EQ(RunBootWatchdog(&instance.Transport, &settings, &ours), EFI_DEVICE_ERROR);
  // The flag starts out true and must be taken back. If it stayed set, a running OS-load timer
  // found at the next ReadyToBoot would be taken for the unit's own and renewed.
  EXPECT_FALSE(ours);
}

TEST_F(BootWatchdogTest, SettingsWithNothingToDoArmNothing) {
  // An action without seconds is no work: with the stop off as well, no event is created. Null
  // settings are accepted and have the same result.
  const BootWatchdogSettings settings = {false, 0, 1};
  ArmBootWatchdogWith(&settings);
  ArmBootWatchdogWith(nullptr);
  EXPECT_TRUE(UnitEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

TEST_F(BootWatchdogTest, ArmsOnceAndWithdraws) {
  const BootWatchdogSettings settings = {true, 0, 1};
  ArmBootWatchdogWith(&settings);
  // The second call must find the unit armed and create nothing. Two events would run the work
  // twice at one ReadyToBoot.
  ArmBootWatchdogWith(&settings);
  EXPECT_EQ(UnitEvents().size(), 1u);
  WithdrawBootWatchdog();
  EXPECT_TRUE(UnitEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// The default profile: the stop on, no OS-load timer.
TEST_F(BootWatchdogTest, TheProfileArmsTheStopOnly) {
  // The timer is stopped on purpose of the trace: an OS-load timer in the profile would add 06:24
  // and 06:22 after the Get. That an event is armed at all then shows that the stop is on, since
  // settings with neither arm nothing.
  Watchdog(R"({"timerUse": "frb2", "running": false, "initialCountdown": 3000})");
  ArmBootWatchdog();
  ASSERT_EQ(UnitEvents().size(), 1u);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(CommandTrace(), ElementsAre("06:25"));
}

// A freshly loaded image knows nothing of the notification the last boot
// armed and never ran: it arms its own.
TEST_F(BootWatchdogTest, TheNextBootArmsAgain) {
  const BootWatchdogSettings settings = {true, 0, 1};
  ArmBootWatchdogWith(&settings);
  ASSERT_EQ(UnitEvents().size(), 1u);
  NextBoot();
  ArmBootWatchdogWith(&settings);
  // One event, not two and not none: the earlier one is gone with its boot, and the unit must not
  // take itself for still armed, or this call would create nothing.
  EXPECT_EQ(UnitEvents().size(), 1u);
  EXPECT_EQ(TrackedDriverEventCount(), 1u);
}

TEST_F(BootWatchdogTest, AFailedEventCreationLeavesNothingArmed) {
  // Has to be set before arming, because the event is created inside ArmBootWatchdogWith.
  firmware->FailService("CreateEventEx", EFI_OUT_OF_RESOURCES);
  const BootWatchdogSettings settings = {true, 0, 1};
  ArmBootWatchdogWith(&settings);
  // Looks at all live events and not just the unit's, so an event created under another notify
  // function would show too. The tracked count must agree, or the tracker would hold an entry for
  // an event that does not exist.
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

}  // namespace
