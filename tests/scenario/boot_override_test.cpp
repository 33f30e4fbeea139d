// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the BMC's boot-device request with the image of a board
// that honours it (the "override" image, tests/support/boards/override-on):
// the boot flags a BMC was given by `chassis bootdev`, a variable store
// with real Boot#### options of every class, and afterwards BootNext,
// OsIndications, the BMC's boot flags and boot info acknowledge, its SEL
// and the IpmiBootOverride record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/ipmi_commands.h"
#include "include/ipmi_dxe_boot_override.h"
#include "scenario_fixture.h"
#include "sim/platform/boot_options.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char *kDefaultImage = IPMI_DXE_HOST_MODULE;
constexpr const char *kOverrideImage = IPMI_DXE_HOST_MODULE_OVERRIDE;

// Boot flags data byte 1.
constexpr uint8_t kValid = 0x80;
constexpr uint8_t kPersistent = 0x40;
constexpr uint8_t kEfi = 0x20;
// Data byte 2: the device selector in bits 5:2.
constexpr uint8_t Selector(uint8_t selector) { return static_cast<uint8_t>(selector << 2); }
constexpr uint8_t kClearCmos = 0x80;

// The store: the DVD first in BootOrder, then the disks, both PXE flavours
// (IPv6 first), a USB stick, the BMC's virtual media, the Shell.
enum class Store {
  kFull,            // the options below, OsIndicationsSupported offers setup
  kEmpty,           // a first boot: no options, no BootOrder
  kNoSetup,         // the options, OsIndicationsSupported without BOOT_TO_FW_UI
  kOsIndications,   // the options, and OsIndications asking for another bit already
  kMalformedFirst,  // a truncated Boot0009 ahead of everything in BootOrder
  kNotYetOffered,   // the options, no OsIndicationsSupported yet (as in DXE, before the
                    // boot manager publishes it)
};

constexpr uint16_t kDvd = 0x0001;
constexpr uint16_t kSataDisk = 0x0002;
constexpr uint16_t kPxe6 = 0x0003;
constexpr uint16_t kPxe4 = 0x0004;
constexpr uint16_t kStick = 0x0005;
constexpr uint16_t kBmcMedia = 0x0006;
constexpr uint16_t kNvmeDisk = 0x0007;
constexpr uint16_t kShell = 0x0008;
constexpr uint16_t kBroken = 0x0009;

// Another OsIndications bit (file capsule delivery).
constexpr uint64_t kOtherIndication = 0x0000000000000004ull;

void InstallStore(sim::SimFirmware &fw, Store store) {
  if (store == Store::kEmpty) return;
  const std::vector<sim::BootOption> options = {
      sim::MakeBootOption(kDvd, sim::BootDevice::kSataCdRom),
      sim::MakeBootOption(kSataDisk, sim::BootDevice::kSataHardDrive),
      sim::MakeBootOption(kPxe6, sim::BootDevice::kPxeIpv6),
      sim::MakeBootOption(kPxe4, sim::BootDevice::kPxeIpv4),
      sim::MakeBootOption(kStick, sim::BootDevice::kUsbMassStorage),
      sim::MakeBootOption(kBmcMedia, sim::BootDevice::kBmcVirtualMedia),
      sim::MakeBootOption(kNvmeDisk, sim::BootDevice::kNvmeHardDrive),
      sim::MakeBootOption(kShell, sim::BootDevice::kUefiShell),
  };
  std::vector<uint16_t> order = {kDvd,   kSataDisk, kPxe6,     kPxe4,
                                 kStick, kBmcMedia, kNvmeDisk, kShell};
  if (store == Store::kMalformedFirst) {
    // A disk option cut off inside its device path.
    sim::Bytes8 bytes =
        sim::LoadOptionBytes(sim::MakeBootOption(kBroken, sim::BootDevice::kSataHardDrive));
    bytes.resize(bytes.size() - 6);
    fw.PutVariable(sim::BootOptionName(kBroken), sim::kEfiGlobalVariableGuid,
                   sim::kBootVariableAttributes, bytes);
    order.insert(order.begin(), kBroken);
  }
  sim::InstallBootOptions(fw, options, order);
  if (store != Store::kNotYetOffered) {
    sim::InstallOsIndicationsSupported(
        fw, store == Store::kNoSetup ? 0 : sim::kEfiOsIndicationsBootToFwUi);
  }
  if (store == Store::kOsIndications) {
    const uint64_t value = kOtherIndication;
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    fw.PutVariable(u"OsIndications", sim::kEfiGlobalVariableGuid, sim::kBootVariableAttributes,
                   std::vector<uint8_t>(p, p + sizeof(value)));
  }
}

// Boots the override image with the BMC holding flags (and "BIOS/POST not
// yet handled" in its boot info acknowledge, as ipmitool's bootdev leaves
// it), bmc merged into the BMC's object. The store is put in place before
// the first boot; OsIndicationsSupported, which the firmware sets on every
// boot, before each.
scenario::Booted BootWith(const std::vector<uint8_t> &flags, Store store, const char *bmc = "{}",
                          int boots = 1, const char *firmware = "{}",
                          const char *image = kOverrideImage) {
  nlohmann::json s = {{"boots", boots}};
  s["bmc"] = nlohmann::json::parse(bmc);
  s["bmc"]["chassis"]["bootFlags"] = flags;
  s["bmc"]["chassis"]["bootInfoAcknowledge"] = {0x01, 0x01};
  s["firmware"] = nlohmann::json::parse(firmware);
  return Boot(s, image, [store](sim::Machine &m) {
    m.beforeEntry = [store](sim::Machine &machine) {
      if (machine.bootCount() == 1) {
        InstallStore(*machine.firmware(), store);
      } else if (store != Store::kEmpty && store != Store::kNotYetOffered) {
        sim::InstallOsIndicationsSupported(
            *machine.firmware(), store == Store::kNoSetup ? 0 : sim::kEfiOsIndicationsBootToFwUi);
      }
    };
  });
}

// Event data 2 (the reason) of every SEL entry of the boot-device request:
// System Event sensor type, sensor 2, OEM system boot event.
std::vector<uint8_t> OverrideSelReasons(const sim::Machine &m) {
  std::vector<uint8_t> out;
  for (const auto &e : m.bmc.storage.Entries()) {
    if (e[10] == 0x12 && e[11] == 0x02 && e[13] == 0xA1) out.push_back(e[14]);
  }
  return out;
}

const IpmiBootOverride *Record(scenario::Booted &b) {
  return static_cast<const IpmiBootOverride *>(
      b.m().firmware()->FindProtocol(kIpmiBootOverrideProtocolGuid));
}

std::vector<uint8_t> FlagsNow(const sim::Machine &m) {
  return {m.bmc.chassis.BootFlags().begin(), m.bmc.chassis.BootFlags().end()};
}

// What one boot leaves behind.
struct Expect {
  std::optional<uint16_t> bootNext;
  std::optional<uint64_t> osIndications;
  std::vector<uint8_t> flagsAfter;  // empty: as given
  uint8_t acknowledgeAfter;         // parameter 4 data byte 2
  std::vector<uint8_t> selReasons;
  uint8_t action;
  uint8_t reason;
  uint8_t writeBack;
};

struct OverrideCase {
  const char *name;
  std::vector<uint8_t> flags;
  Store store;
  const char *bmc;
  Expect expect;
};
void PrintTo(const OverrideCase &c, std::ostream *os) { *os << c.name; }

constexpr uint8_t kBothTold = kBootOverrideFlagsCleared | kBootOverrideBiosPostAcknowledged;

// A one-time request honoured with BootNext: the flags go back without the
// valid bit, BIOS/POST is acknowledged.
Expect BootNextOnce(uint16_t option, const std::vector<uint8_t> &flags) {
  std::vector<uint8_t> after = flags;
  after[0] = static_cast<uint8_t>(after[0] & ~kValid);
  return Expect{option,
                std::nullopt,
                after,
                0x00,
                {},
                kBootOverrideActionBootNext,
                kBootOverrideReasonHonoured,
                kBothTold};
}

// A request not honoured: nothing set, the BMC told nothing.
Expect NotHonoured(uint8_t reason, bool reported = true) {
  return Expect{std::nullopt,
                std::nullopt,
                {},
                0x01,
                reported ? std::vector<uint8_t>{reason} : std::vector<uint8_t>{},
                kBootOverrideActionNone,
                reason,
                0};
}

std::vector<uint8_t> Flags(uint8_t byte1, uint8_t byte2, uint8_t instance = 0) {
  return {byte1, byte2, 0x00, 0x00, instance};
}

class BootOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(BootOverride, LeavesTheVariablesTheBmcAndTheRecordAsExpected) {
  const OverrideCase &c = GetParam();
  auto b = BootWith(c.flags, c.store, c.bmc);
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_TRUE(b.first().violations.empty());
  sim::SimFirmware &fw = *b.m().firmware();
  EXPECT_EQ(sim::ReadBootNext(fw), c.expect.bootNext);
  EXPECT_EQ(sim::ReadOsIndications(fw), c.store == Store::kOsIndications && !c.expect.osIndications
                                            ? std::optional<uint64_t>(kOtherIndication)
                                            : c.expect.osIndications);
  EXPECT_EQ(FlagsNow(b.m()), c.expect.flagsAfter.empty() ? c.flags : c.expect.flagsAfter);
  EXPECT_EQ(b.m().bmc.chassis.BootInfoAcknowledge(), c.expect.acknowledgeAfter);
  EXPECT_THAT(OverrideSelReasons(b.m()), ElementsAreArray(c.expect.selReasons));
  // BootOrder is never written.
  for (const auto &call : fw.VariableCalls()) {
    EXPECT_FALSE(call.service == "SetVariable" &&
                 call.detail.find("BootOrder") != std::string::npos)
        << call.detail;
  }

  const IpmiBootOverride *record = Record(b);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Revision, kIpmiBootOverrideRevision);
  EXPECT_THAT(record->Flags, ElementsAreArray(c.flags));
  EXPECT_EQ(record->Selector, (c.flags[1] >> 2) & 0x0F);
  EXPECT_EQ(record->Instance, c.flags[4] & 0x1F);
  EXPECT_EQ(record->Persistent, (c.flags[0] & kPersistent) != 0 ? 1 : 0);
  EXPECT_EQ(record->Action, c.expect.action);
  EXPECT_EQ(record->Reason, c.expect.reason);
  EXPECT_EQ(record->WriteBack, c.expect.writeBack);
  EXPECT_EQ(record->BootNext, c.expect.bootNext.value_or(0));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BootOverride,
    ::testing::Values(
        OverrideCase{"noOverride", Flags(kValid | kEfi, Selector(0)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonNoOverride, false)},
        OverrideCase{"flagsNotValid", Flags(kEfi, Selector(2)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonNotValid, false)},
        // IPv4 before the IPv6 option that BootOrder puts first.
        OverrideCase{"pxe", Flags(kValid | kEfi, Selector(1)), Store::kFull, "{}",
                     BootNextOnce(kPxe4, Flags(kValid | kEfi, Selector(1)))},
        // The disk, though BootOrder puts the DVD first.
        OverrideCase{"hardDrive", Flags(kValid | kEfi, Selector(2)), Store::kFull, "{}",
                     BootNextOnce(kSataDisk, Flags(kValid | kEfi, Selector(2)))},
        OverrideCase{"hardDriveSecondInstance", Flags(kValid | kEfi, Selector(2), 1), Store::kFull,
                     "{}", BootNextOnce(kNvmeDisk, Flags(kValid | kEfi, Selector(2), 1))},
        OverrideCase{"hardDriveInstanceBeyondTheCount", Flags(kValid | kEfi, Selector(2), 2),
                     Store::kFull, "{}", NotHonoured(kBootOverrideReasonNoMatchingOption)},
        OverrideCase{"hardDriveSafeMode", Flags(kValid | kEfi, Selector(3)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonNoUefiEquivalent)},
        OverrideCase{"diagnosticPartition", Flags(kValid | kEfi, Selector(4)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonNoUefiEquivalent)},
        OverrideCase{"cdDvd", Flags(kValid | kEfi, Selector(5)), Store::kFull, "{}",
                     BootNextOnce(kDvd, Flags(kValid | kEfi, Selector(5)))},
        OverrideCase{"biosSetup", Flags(kValid | kEfi, Selector(6)), Store::kFull, "{}",
                     Expect{std::nullopt,
                            sim::kEfiOsIndicationsBootToFwUi,
                            Flags(kEfi, Selector(6)),
                            0x00,
                            {},
                            kBootOverrideActionOsIndications,
                            kBootOverrideReasonHonoured,
                            kBothTold}},
        OverrideCase{"biosSetupKeepsOtherIndications", Flags(kValid | kEfi, Selector(6)),
                     Store::kOsIndications, "{}",
                     Expect{std::nullopt,
                            sim::kEfiOsIndicationsBootToFwUi | kOtherIndication,
                            Flags(kEfi, Selector(6)),
                            0x00,
                            {},
                            kBootOverrideActionOsIndications,
                            kBootOverrideReasonHonoured,
                            kBothTold}},
        OverrideCase{"biosSetupNotOffered", Flags(kValid | kEfi, Selector(6)), Store::kNoSetup,
                     "{}", NotHonoured(kBootOverrideReasonSetupNotOffered)},
        // The boot manager has not published what it supports yet: the
        // request is made for it.
        OverrideCase{"biosSetupBeforeTheBootManagerSaysWhatItOffers",
                     Flags(kValid | kEfi, Selector(6)), Store::kNotYetOffered, "{}",
                     Expect{std::nullopt,
                            sim::kEfiOsIndicationsBootToFwUi,
                            Flags(kEfi, Selector(6)),
                            0x00,
                            {},
                            kBootOverrideActionOsIndications,
                            kBootOverrideReasonHonoured,
                            kBothTold}},
        OverrideCase{"removable", Flags(kValid | kEfi, Selector(7)), Store::kFull, "{}",
                     BootNextOnce(kStick, Flags(kValid | kEfi, Selector(7)))},
        OverrideCase{"floppyRemovable", Flags(kValid | kEfi, Selector(0xF)), Store::kFull, "{}",
                     BootNextOnce(kStick, Flags(kValid | kEfi, Selector(0xF)))},
        // The BMC's virtual medium is no optical drive.
        OverrideCase{"remoteCdDvdWithoutOne", Flags(kValid | kEfi, Selector(8)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonNoMatchingOption)},
        OverrideCase{"remoteMedia", Flags(kValid | kEfi, Selector(9)), Store::kFull, "{}",
                     BootNextOnce(kBmcMedia, Flags(kValid | kEfi, Selector(9)))},
        OverrideCase{"remoteHardDrive", Flags(kValid | kEfi, Selector(0xB)), Store::kFull, "{}",
                     BootNextOnce(kBmcMedia, Flags(kValid | kEfi, Selector(0xB)))},
        OverrideCase{"reservedSelector", Flags(kValid | kEfi, Selector(0xA)), Store::kFull, "{}",
                     NotHonoured(kBootOverrideReasonReservedSelector)},
        // Legacy boot type: the same disk, the UEFI way.
        OverrideCase{"legacyHardDrive", Flags(kValid, Selector(2)), Store::kFull, "{}",
                     BootNextOnce(kSataDisk, Flags(kValid, Selector(2)))},
        // Persistent: BootNext on every boot, the flags stay, BIOS/POST acknowledged.
        OverrideCase{"persistentPxe", Flags(kValid | kPersistent | kEfi, Selector(1)), Store::kFull,
                     "{}",
                     Expect{kPxe4,
                            std::nullopt,
                            {},
                            0x00,
                            {},
                            kBootOverrideActionBootNext,
                            kBootOverrideReasonHonoured,
                            kBootOverrideBiosPostAcknowledged}},
        OverrideCase{"emptyStore", Flags(kValid | kEfi, Selector(1)), Store::kEmpty, "{}",
                     NotHonoured(kBootOverrideReasonNoMatchingOption)},
        // A truncated option is passed over.
        OverrideCase{"malformedOptionPassedOver", Flags(kValid | kEfi, Selector(2)),
                     Store::kMalformedFirst, "{}",
                     BootNextOnce(kSataDisk, Flags(kValid | kEfi, Selector(2)))},
        // The BMC refuses the flags' write-back: not repeated, still
        // acknowledged, reported; the one-time request stays valid.
        OverrideCase{"flagsWriteRefused", Flags(kValid | kEfi, Selector(2)), Store::kFull,
                     R"({"chassis": {"refuseBootFlagsWrites": "0xD5"}})",
                     Expect{kSataDisk,
                            std::nullopt,
                            {},
                            0x00,
                            {kBootOverrideReasonWriteBackRefused},
                            kBootOverrideActionBootNext,
                            kBootOverrideReasonHonoured,
                            kBootOverrideBiosPostAcknowledged | kBootOverrideWriteRefused}},
        OverrideCase{"acknowledgeRefused", Flags(kValid | kEfi, Selector(2)), Store::kFull,
                     R"({"chassis": {"refuseBootInfoAcknowledgeWrites": "0xD5"}})",
                     Expect{kSataDisk,
                            std::nullopt,
                            Flags(kEfi, Selector(2)),
                            0x01,
                            {kBootOverrideReasonWriteBackRefused},
                            kBootOverrideActionBootNext,
                            kBootOverrideReasonHonoured,
                            kBootOverrideFlagsCleared | kBootOverrideWriteRefused}},
        // A completion code the transport passes on is a refusal all the same.
        OverrideCase{"flagsWriteAnsweredWithACommandCode", Flags(kValid | kEfi, Selector(2)),
                     Store::kFull,
                     R"({"overrides": [{"netFn": 0, "command": 8, "requestData": [5],
                                        "completionCode": "0x81"}]})",
                     Expect{kSataDisk,
                            std::nullopt,
                            {},
                            0x00,
                            {kBootOverrideReasonWriteBackRefused},
                            kBootOverrideActionBootNext,
                            kBootOverrideReasonHonoured,
                            kBootOverrideBiosPostAcknowledged | kBootOverrideWriteRefused}}),
    [](const auto &info) { return std::string(info.param.name); });

// Answers of the boot flags that are no request: nothing is set, the BMC is
// told nothing, and no record is published (the flags were never read).
struct BadAnswerCase {
  const char *name;
  const char *bmc;
};
void PrintTo(const BadAnswerCase &c, std::ostream *os) { *os << c.name; }

class BootOverrideBadAnswer : public ::testing::TestWithParam<BadAnswerCase> {};

TEST_P(BootOverrideBadAnswer, SetsNothingAndTellsTheBmcNothing) {
  const BadAnswerCase &c = GetParam();
  const auto flags = Flags(kValid | kEfi, Selector(2));
  auto b = BootWith(flags, Store::kFull, c.bmc);
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_FALSE(sim::ReadBootNext(*b.m().firmware()).has_value());
  EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 0u);
  EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kGetSystemBootOptions), 2u)
      << "one set-in-progress check and one read of the flags";
  EXPECT_EQ(FlagsNow(b.m()), flags);
  EXPECT_EQ(b.m().bmc.chassis.BootInfoAcknowledge(), 0x01);
  EXPECT_EQ(Record(b), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BootOverrideBadAnswer,
    ::testing::Values(
        // Successful, but data bytes 3 to 5 are missing.
        BadAnswerCase{"flagsShort", R"({"overrides": [{"netFn": 0, "command": 9,
                                          "requestData": [5], "data": [1, 5, "0xA0", 8]}]})"},
        // "Parameter not supported", its data bytes carrying a request.
        BadAnswerCase{"flagsRefused", R"({"overrides": [{"netFn": 0, "command": 9,
                                           "requestData": [5], "completionCode": "0x80",
                                           "data": [1, 5, "0xA0", 8, 0, 0, 0]}]})"}),
    [](const auto &info) { return std::string(info.param.name); });

// One read of the flags per boot serves both duties.
TEST(BootOverrideReads, TheFlagsOnceForBothDuties) {
  auto b = BootWith(Flags(kValid | kEfi, Selector(2)), Store::kFull);
  size_t flagsReads = 0;
  for (const auto &x : b.m().bmc.Log()) {
    if (x.request.netFn == kNetFnChassis &&
        x.request.command == IpmiChassis::kGetSystemBootOptions && !x.request.data.empty() &&
        x.request.data[0] == 5) {
      ++flagsReads;
    }
  }
  EXPECT_EQ(flagsReads, 1u);
}

// A CMOS clear together with a boot-device request: the CMOS clear first,
// with its reset; the boot that resets for it sets nothing (here the reset
// service comes late, so the check returns before the reset); the next boot
// finds the request in the flags still and honours it.
TEST(BootOverrideCmosClear, TheResetComesFirstAndTheOverrideOnTheNextBoot) {
  const auto flags = Flags(kValid | kEfi, static_cast<uint8_t>(kClearCmos | Selector(2)), 0);
  auto b = BootWith(flags, Store::kFull, "{}", 3, R"({"protocols": {"reset": "late"}})");
  ASSERT_EQ(b.outcomes.size(), 2u);
  ASSERT_TRUE(b.outcomes[0].reset.has_value());
  EXPECT_FALSE(b.outcomes[1].reset.has_value());

  // The first boot's only write-back was the CMOS clear's acknowledgement.
  const auto &requests = b.m().bmc.chassis.SetRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].selector, 5);
  EXPECT_THAT(requests[0].data, ElementsAre(kValid | kEfi, Selector(2), 0, 0, 0));
  // The second boot: BootNext, then the flags consumed and BIOS/POST acknowledged.
  EXPECT_EQ(requests[1].selector, 5);
  EXPECT_THAT(requests[1].data, ElementsAre(kEfi, Selector(2), 0, 0, 0));
  EXPECT_EQ(requests[2].selector, 4);
  EXPECT_THAT(requests[2].data, ElementsAre(0x01, 0x00));
  EXPECT_EQ(sim::ReadBootNext(*b.m().firmware()), kSataDisk);
  EXPECT_EQ(b.m().bmc.chassis.BootInfoAcknowledge(), 0x00);
  const IpmiBootOverride *record = Record(b);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Action, kBootOverrideActionBootNext);
}

// The same with the reset service already there: the reset fires inside
// the check, before the boot-device request could be looked at.
TEST(BootOverrideCmosClear, AnImmediateResetLeavesTheRequestForTheNextBoot) {
  const auto flags = Flags(kValid | kEfi, static_cast<uint8_t>(kClearCmos | Selector(1)), 0);
  auto b = BootWith(flags, Store::kFull, "{}", 3);
  ASSERT_EQ(b.outcomes.size(), 2u);
  EXPECT_EQ(b.outcomes[0].resetDuring, "entry");
  EXPECT_EQ(sim::ReadBootNext(*b.m().firmware()), kPxe4);
  EXPECT_THAT(FlagsNow(b.m()), ElementsAre(kEfi, Selector(1), 0, 0, 0));
}

// The default board reads the flags for the CMOS clear alone: with the
// same store and request it sets nothing and sends the BMC exactly the two
// reads it always sends, and nothing else of the unit.
TEST(BootOverrideDefaultBoard, SendsOnlyTheCmosClearChecksReads) {
  auto b = BootWith(Flags(kValid | kEfi, Selector(2)), Store::kFull, "{}", 1, "{}", kDefaultImage);
  EXPECT_FALSE(sim::ReadBootNext(*b.m().firmware()).has_value());
  EXPECT_FALSE(sim::ReadOsIndications(*b.m().firmware()).has_value());
  std::vector<std::vector<uint8_t>> chassis;
  for (const auto &x : b.m().bmc.Log()) {
    if (x.request.netFn == kNetFnChassis) chassis.push_back(x.request.data);
  }
  EXPECT_THAT(chassis, ElementsAre(ElementsAre(0, 0, 0), ElementsAre(5, 0, 0)));
  EXPECT_THAT(OverrideSelReasons(b.m()), ElementsAre());
  EXPECT_EQ(Record(b), nullptr);
}

// A CMOS clear served on an earlier boot whose acknowledgement the BMC
// refused then (it reset once and left its marker): this boot's check has
// the acknowledgement taken, and the override's write-back carries the
// flags as the BMC now holds them, without the clear-CMOS bit again.
TEST(BootOverrideCmosClear, AServedRequestIsNotWrittenBackAgain) {
  const auto flags = Flags(kValid | kEfi, static_cast<uint8_t>(kClearCmos | Selector(2)), 0);
  auto b = BootWith(flags, Store::kFull,
                    R"({"overrides": [{"netFn": 0, "command": 8, "completionCode": "0xD5",
                                       "times": 1}]})",
                    3);
  ASSERT_EQ(b.outcomes.size(), 2u);
  EXPECT_EQ(b.outcomes[0].resetDuring, "entry");
  EXPECT_EQ(sim::ReadBootNext(*b.m().firmware()), kSataDisk);
  EXPECT_THAT(FlagsNow(b.m()), ElementsAre(kEfi, Selector(2), 0, 0, 0));
}

// A persistent request is honoured on every boot, and BootOrder stays.
TEST(BootOverridePersistent, IsHonouredOnEveryBoot) {
  const auto flags = Flags(kValid | kPersistent | kEfi, Selector(5));
  auto b = BootWith(flags, Store::kFull);
  EXPECT_EQ(sim::ReadBootNext(*b.m().firmware()), kDvd);
  b.outcomes.push_back(b.m().Boot());
  EXPECT_EQ(sim::ReadBootNext(*b.m().firmware()), kDvd);
  EXPECT_EQ(FlagsNow(b.m()), flags);
  EXPECT_THAT(sim::ReadBootOrder(*b.m().firmware()),
              ElementsAre(kDvd, kSataDisk, kPxe6, kPxe4, kStick, kBmcMedia, kNvmeDisk, kShell));
  // Only the acknowledgement, once per boot.
  const auto &requests = b.m().bmc.chassis.SetRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].selector, 4);
  EXPECT_EQ(requests[1].selector, 4);
}

// A request that cannot be honoured (safe mode has no UEFI equivalent) is
// reported the way the boot's progress goes: as a Platform Event while the
// BMC takes events, by Add SEL Entry when it has no event receiver (its
// refusal of the event is the one try). Either way the SEL holds the same
// report.
TEST(BootOverrideReport, TakesTheEventRouteTheProgressTakes) {
  for (const bool receiver : {true, false}) {
    SCOPED_TRACE(receiver);
    const char *bmc = receiver ? "{}" : R"({"event": {"platformEvent": false}})";
    auto b = BootWith(Flags(kValid | kEfi, Selector(3)), Store::kFull, bmc);
    size_t asEvent = 0, asEntry = 0;
    for (const auto &x : b.m().bmc.Log()) {
      const auto &d = x.request.data;
      if (x.request.netFn == kNetFnSensorEvent &&
          x.request.command == IpmiSensorEvent::kPlatformEvent && d.size() == 8 && d[2] == 0x12 &&
          d[3] == 0x02 && d[5] == 0xA1 && x.response && x.response->completionCode == 0) {
        ++asEvent;
      }
      if (x.request.netFn == kNetFnStorage && x.request.command == IpmiStorage::kAddSelEntry &&
          d.size() == 16 && d[10] == 0x12 && d[11] == 0x02 && d[13] == 0xA1) {
        ++asEntry;
      }
    }
    EXPECT_EQ(asEvent, receiver ? 1u : 0u);
    EXPECT_EQ(asEntry, receiver ? 0u : 1u);
    EXPECT_EQ(OverrideSelReasons(b.m()).size(), 1u);
  }
}

// The options as OVMF writes them for SATA drives: the port alone, no media
// node, the DVD drive first in BootOrder. The device-path nodes cannot tell
// the two apart; only the connected devices can.
constexpr uint16_t kRawDvd = 0x0001;
constexpr uint16_t kRawDisk = 0x0002;
constexpr const char16_t *kMediaName = u"IpmiBootOptionMedia";
constexpr EFI_GUID kDriverVariablesGuid = {
    0x675B8766, 0x7F03, 0x4181, {0x9B, 0xE1, 0x73, 0xBC, 0x45, 0xDF, 0xF7, 0x99}};

sim::Bytes8 RawSataPath(uint16_t port) {
  return sim::dp::Path({sim::dp::PciRoot(), sim::dp::Pci(0x1F, 0x2), sim::dp::Sata(port)});
}

sim::BootOption RawSataOption(uint16_t number, uint16_t port, const std::u16string &description) {
  sim::BootOption option;
  option.number = number;
  option.description = description;
  option.filePathList = RawSataPath(port);
  return option;
}

// Where the boot manager would connect the drives before ReadyToBoot.
enum class Connect { kBoth, kNone };

struct TwoDriveBoots {
  std::vector<Connect> connect;  // per boot
  // Runs before the entry of that boot (1-based), with the firmware.
  std::function<void(sim::SimFirmware &, uint64_t boot)> beforeBoot;
};

// Boots the override image once per entry of plan.connect: the first boot
// with flags asking for nothing, every later one with a one-time request for
// the hard drive. ReadyToBoot comes after EndOfDxe, as in the boot manager.
scenario::Booted BootTwoDrives(const TwoDriveBoots &plan) {
  nlohmann::json s = {{"boots", 1}};
  s["bmc"]["chassis"]["bootFlags"] = Flags(kEfi, Selector(0));
  s["bmc"]["chassis"]["bootInfoAcknowledge"] = {0x01, 0x01};
  s["firmware"]["timeline"] = {"late", "end-of-dxe", "ready-to-boot", "exit-boot-services",
                               "virtual-address-change"};
  auto devices = std::make_shared<std::vector<std::unique_ptr<sim::ConnectedBlockDevice>>>();
  auto b = Boot(s, kOverrideImage, [plan, devices](sim::Machine &m) {
    m.beforeEntry = [plan](sim::Machine &machine) {
      const uint64_t boot = machine.bootCount();
      if (boot == 1) {
        sim::InstallBootOptions(*machine.firmware(),
                                {RawSataOption(kRawDvd, 0, u"UEFI QEMU DVD-ROM QM00001"),
                                 RawSataOption(kRawDisk, 1, u"UEFI QEMU HARDDISK QM00005")});
      } else {
        const auto flags = Flags(kValid | kEfi, Selector(2));
        machine.bmc.chassis.SetBootFlags({flags[0], flags[1], flags[2], flags[3], flags[4]});
      }
      if (plan.beforeBoot) plan.beforeBoot(*machine.firmware(), boot);
    };
    m.afterEntry = [plan, devices](sim::Machine &machine) {
      devices->clear();  // the last boot's firmware is gone
      const uint64_t boot = machine.bootCount();
      if (boot - 1 < plan.connect.size() && plan.connect[boot - 1] == Connect::kBoth) {
        devices->push_back(sim::ConnectBlockDevice(*machine.firmware(), RawSataPath(0), true));
        devices->push_back(sim::ConnectBlockDevice(*machine.firmware(), RawSataPath(1), false));
      }
    };
  });
  for (size_t boot = 1; boot < plan.connect.size(); ++boot) b.outcomes.push_back(b.m().Boot());
  return b;
}

// (option number, optical) of every entry of the media list; nullopt: absent.
std::optional<std::vector<std::pair<uint16_t, bool>>> MediaList(const sim::SimFirmware &fw) {
  const auto v = fw.FindVariable(kMediaName, kDriverVariablesGuid);
  if (!v) return std::nullopt;
  EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  std::vector<std::pair<uint16_t, bool>> out;
  for (size_t at = 0; at + 8 <= v->data.size(); at += 8) {
    out.emplace_back(static_cast<uint16_t>(v->data[at] | (v->data[at + 1] << 8)),
                     (v->data[at + 2] & 1) != 0);
  }
  return out;
}

size_t MediaWrites(const sim::SimFirmware &fw) {
  size_t n = 0;
  for (const auto &call : fw.VariableCalls()) {
    if (call.service == "SetVariable" &&
        call.detail.find("IpmiBootOptionMedia") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// Boot 1 sees the connected drives at ReadyToBoot and records the DVD drive
// as optical; boot 2's hard-drive request passes over it for the disk.
TEST(BootOverrideOpticalSata, TheNextBootChoosesTheDiskOverTheDvdFirstInBootOrder) {
  auto b = BootTwoDrives({{Connect::kBoth, Connect::kBoth}, nullptr});
  const auto &fw = *b.m().firmware();
  EXPECT_EQ(sim::ReadBootNext(fw), kRawDisk);
  EXPECT_EQ(MediaList(fw),
            (std::vector<std::pair<uint16_t, bool>>{{kRawDvd, true}, {kRawDisk, false}}));
  // The second ReadyToBoot saw what the first did: the list is not written again.
  EXPECT_EQ(MediaWrites(fw), 0u);
  EXPECT_THAT(FlagsNow(b.m()), ElementsAre(kEfi, Selector(2), 0, 0, 0));
}

// Without the list (a first boot, or no ReadyToBoot yet that saw the
// drives) the nodes alone decide, as before: the DVD drive first in
// BootOrder counts as a hard drive.
TEST(BootOverrideOpticalSata, WithoutTheListTheFirstSataOptionIsTaken) {
  auto b = BootTwoDrives({{Connect::kNone, Connect::kNone}, nullptr});
  const auto &fw = *b.m().firmware();
  EXPECT_EQ(sim::ReadBootNext(fw), kRawDvd);
  EXPECT_EQ(MediaList(fw), std::nullopt);
}

// A drive not connected at a later ReadyToBoot keeps its entry; an option
// whose bytes changed since (renumbered, another device) does not get the
// old entry's word.
TEST(BootOverrideOpticalSata, AStaleEntryIsIgnored) {
  auto b = BootTwoDrives(
      {{Connect::kBoth, Connect::kNone}, [](sim::SimFirmware &fw, uint64_t boot) {
         if (boot != 2) return;
         // Boot0001 is now another drive's option.
         sim::InstallBootOptions(fw, {RawSataOption(kRawDvd, 2, u"UEFI QEMU HARDDISK QM00007"),
                                      RawSataOption(kRawDisk, 1, u"UEFI QEMU HARDDISK QM00005")});
       }});
  const auto &fw = *b.m().firmware();
  EXPECT_EQ(sim::ReadBootNext(fw), kRawDvd);
  // The unchanged disk option keeps its entry; the changed one lost its own.
  EXPECT_EQ(MediaList(fw), (std::vector<std::pair<uint16_t, bool>>{{kRawDisk, false}}));
}

}  // namespace
