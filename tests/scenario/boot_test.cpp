// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots: what the driver publishes for each BMC it meets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/bmc_self_test_log.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "scenario_fixture.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(DefaultBoot, HealthyBmcOnKcsIsStartedAndDescribed) {
  auto b = Boot("{}");
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_TRUE(b.first().entryReturned);
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(b.first().violations.empty());
  EXPECT_TRUE(b.first().unloadViolations.empty());

  EXPECT_THAT(b.ProtocolsOnDriverHandle(),
              ElementsAre("BmcSelfTestLog", "IpmiTransport", "BmcSettingsProtocol"));
  IpmiTransport *transport = b.m().Transport();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->Revision, 0x101u);
  EXPECT_EQ(InstanceFromTransport(transport)->BmcStatus, BmcStatusOk);
  EXPECT_EQ(InstanceFromTransport(transport)->InterfaceType, 1u);

  // No "ServerSetup": no readiness wait, KCS selected and published as PCD 21.
  EXPECT_TRUE(b.PostCodes().empty());
  EXPECT_TRUE(b.Console().empty());
  EXPECT_EQ(b.m().platform()->pcd.Value(kPcdTokenIpmiInterfaceType), 1u);
  EXPECT_TRUE(b.StatusCodes().empty());
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);

  // The address-conversion event stays armed for the operating system.
  bool conversionArmed = false;
  for (const auto &e : b.m().firmware()->LiveEvents()) {
    if (e.group && GuidEqual(*e.group, kEventGroupVirtualAddressChangeGuid) &&
        e.notifyTpl == TPL_NOTIFY && b.m().image()->Contains(reinterpret_cast<void *>(e.notify))) {
      conversionArmed = true;
    }
  }
  EXPECT_TRUE(conversionArmed);

  // Of boot-services memory only the self-test record stays allocated.
  std::vector<size_t> bootServicesBlocks;
  for (const auto &block : b.m().firmware()->LiveBlocks()) {
    if (block.type == EfiBootServicesData) bootServicesBlocks.push_back(block.size);
  }
  EXPECT_THAT(bootServicesBlocks, ElementsAre(sizeof(BmcSelfTestLog)));
}

// With support off the driver must refuse to load before sending a single request, and leave no
// handle, no allocation of whatever memory type and no event that would call into its image.
TEST(DefaultBoot, BmcSupportOffLeavesNothingBehind) {
  auto b = Boot(R"({"setup": {"bmcSupport": 0}})");
  EXPECT_EQ(b.first().entryStatus, EFI_UNSUPPORTED);
  EXPECT_TRUE(b.first().unloadViolations.empty());
  EXPECT_TRUE(b.m().bmc.Log().empty());
  EXPECT_EQ(b.m().DriverHandle(), nullptr);
  EXPECT_TRUE(b.m().firmware()->LiveBlocks().empty());
  for (const auto &e : b.m().firmware()->LiveEvents()) {
    EXPECT_FALSE(b.m().image()->Contains(reinterpret_cast<void *>(e.notify)));
  }
}

struct SelfTestCase {
  const char *name;
  const char *selfTest;  // the "selfTest" object of the BMC's App group
  uint32_t bmcStatus;
  // Expected in this order twice: as reported status codes and as entries in the self-test log.
  std::vector<uint32_t> codes;
  bool transportInstalled;
  // Get Self Test Results requests the BMC receives, retries included.
  size_t attempts;
  // Drives one GPIO pad low, which cuts the attempts on a silent BMC from five to one.
  bool bypassPadLow;
};

void PrintTo(const SelfTestCase &c, std::ostream *os) { *os << c.name; }

class SelfTestOutcome : public ::testing::TestWithParam<SelfTestCase> {};

TEST_P(SelfTestOutcome, SetsStatusReportsCodesAndInstalls) {
  const SelfTestCase &c = GetParam();
  nlohmann::json scenario =
      nlohmann::json::parse(std::string(R"({"bmc": {"app": {"selfTest": )") + c.selfTest + "}}}");
  if (c.bypassPadLow) {
    scenario["board"]["gpio"]["pads"] = {{{"pad", "0x08050016"}, {"input", 0}}};
  }
  auto b = Boot(scenario);
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_THAT(b.StatusCodes(), ElementsAreArray(c.codes));
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), c.attempts);

  auto *log =
      static_cast<BmcSelfTestLog *>(b.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->BmcStatus, c.bmcStatus);
  ASSERT_EQ(log->SelfTestCodesCount, c.codes.size());
  for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(log->SelfTestCodes[i], c.codes[i]);
  EXPECT_EQ(b.m().Transport() != nullptr, c.transportInstalled);
  if (!c.transportInstalled) {
    EXPECT_EQ(log->DeviceIdValid, 0);
    EXPECT_THAT(b.ProtocolsOnDriverHandle(), ElementsAre("BmcSelfTestLog"));
    // A hard-failed BMC gets no description and no housekeeping.
    EXPECT_TRUE(b.m().platform()->acpi.InstalledTables().empty());
    EXPECT_TRUE(b.m().platform()->smbios.RecordsOfType(38).empty());
  }
}

// Detail 0x81 sets bits 0 and 7 and gives 0x2100A, then 0x21003 and 0x21001. With 0xFF the six
// codes 0x21009 to 0x21004 come in between, so the reporting order is not bit order. An unknown
// result such as 0x60 is treated like the fatal 0x58: status 2, code 0x21000, no transport.
// Silence puts 0x21002 ahead of that code.
INSTANTIATE_TEST_SUITE_P(
    Results, SelfTestOutcome,
    ::testing::Values(
        SelfTestCase{"passed", R"({"result": "0x55"})", 0, {}, true, 1, false},
        SelfTestCase{"notImplemented", R"({"result": "0x56"})", 0, {}, true, 1, false},
        SelfTestCase{"ff", R"({"result": "0xFF"})", 0, {}, true, 1, false},
        SelfTestCase{"corruptedBits0And7",
                     R"({"result": "0x57", "detail": "0x81"})",
                     1,
                     {0x0002100A, 0x00021003, 0x00021001},
                     true,
                     1,
                     false},
        SelfTestCase{"corruptedAllBits",
                     R"({"result": "0x57", "detail": "0xFF"})",
                     1,
                     {0x0002100A, 0x00021009, 0x00021008, 0x00021007, 0x00021006, 0x00021005,
                      0x00021004, 0x00021003, 0x00021001},
                     true,
                     1,
                     false},
        SelfTestCase{"fatal", R"({"result": "0x58"})", 2, {0x00021000}, false, 1, false},
        SelfTestCase{"unknownResult", R"({"result": "0x60"})", 2, {0x00021000}, false, 1, false},
        SelfTestCase{
            "noAnswer", R"({"noAnswer": true})", 2, {0x00021002, 0x00021000}, false, 5, false},
        SelfTestCase{"noAnswerBypassed",
                     R"({"noAnswer": true})",
                     2,
                     {0x00021002, 0x00021000},
                     false,
                     1,
                     true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DefaultBoot, UpdateInProgressIsReportedAndLogged) {
  auto b = Boot(R"({"bmc": {"app": {"deviceId": {"updateInProgress": true}}}})");
  EXPECT_THAT(b.StatusCodes(), ElementsAre(0x0002100Bu));
  auto *log =
      static_cast<BmcSelfTestLog *>(b.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->BmcStatus, BmcStatusUpdateMode);
  EXPECT_EQ(log->DeviceIdValid, 1);
  // Byte 0 is the completion code, so byte 3 is the first firmware revision byte, whose top bit
  // IPMI sets while the device is updating.
  EXPECT_NE(log->DeviceIdResponse[3] & 0x80, 0);
  EXPECT_NE(b.m().Transport(), nullptr);
}

// A BMC that answers the boot, then falls silent: GetBmcStatus reports a
// soft failure until the KCS back-end has failed ten transfers, then hard.
TEST(DefaultBoot, KcsFailuresReachTenAndTheBmcIsHardFailed) {
  auto b = Boot(R"({"firmware": {"timeline": ["late"]}})");
  IpmiTransport *transport = b.m().Transport();
  ASSERT_NE(transport, nullptr);
  sim::KcsFault silent;
  silent.kind = sim::KcsFaultKind::NoAnswer;
  // Added only after the boot, so the self-test passed and the transport exists before the silence
  // begins.
  b.m().kcs.AddFault(silent);
  KcsContext *kcs = InstanceFromTransport(transport)->Area.Kcs;
  ASSERT_NE(kcs, nullptr);
  const uint64_t start = b.m().board.Clock().NowNs();
  int calls = 0;
  // The limit of 12 calls ends the loop if failures stop being counted; the check after it then
  // reports the shortfall.
  while (kcs->FailureCount < 10 && calls < 12) {
    // A call that succeeds without writing the status leaves 99, which fails the comparison below.
    uint32_t status = 99;
    BmcComAddress address{};
    ASSERT_EQ(transport->GetBmcStatus(transport, &status, &address), EFI_SUCCESS);
    ++calls;
    // The count is read after the call, so the call that brings it to ten must itself already
    // report the hard failure.
    EXPECT_EQ(status, kcs->FailureCount >= 10 ? BmcStatusHardFail : BmcStatusSoftFail)
        << "after " << int(kcs->FailureCount) << " failed transfers";
    // The address is expected on failing calls too: medium 12 is the IPMI system interface, 0x20
    // the BMC's slave address.
    EXPECT_EQ(address.ChannelMediumType, 12u);
    EXPECT_EQ(address.SlaveAddress, 0x20);
  }
  EXPECT_EQ(kcs->FailureCount, 10);
  // Once refused for good, a request touches no register and costs no time.
  const uint64_t before = b.m().board.Clock().NowNs();
  uint32_t status = 0;
  BmcComAddress address{};
  transport->GetBmcStatus(transport, &status, &address);
  // Exact equality works because this is simulated time. The last check shows that the failed
  // transfers did advance the clock, so standing still here means something.
  EXPECT_EQ(b.m().board.Clock().NowNs(), before);
  EXPECT_GT(before, start);
}

}  // namespace
