// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots where a scenario fails firmware services at their n-th call
// ("firmware.serviceFaults"): each fault shows its effect in what the
// driver publishes, sends and writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "housekeeping/cmos_clear.h"
#include "include/ipmi_commands.h"
#include "scenario_fixture.h"

namespace {

struct ServiceFaultCase {
  const char *name;
  const char *scenario;
  std::function<void(scenario::Booted &)> check;
};

void PrintTo(const ServiceFaultCase &c, std::ostream *os) { *os << c.name; }

bool CmosRecordLeft(scenario::Booted &b) {
  return b.m().firmware()->FindVariable(kIpmiCmosClearName, kIpmiCmosClearGuid).has_value();
}

const ServiceFaultCase kCases[] = {
    // The second installation is the transport's: without it the driver
    // unloads with the status the service gave.
    {"transportInstallFails",
     R"({"firmware": {"serviceFaults": [{"service": "install-protocol-interface", "skip": 1,
                                         "times": 1, "status": "EFI_OUT_OF_RESOURCES"}]}})",
     [](scenario::Booted &b) {
       EXPECT_EQ(b.first().entryStatus, EFI_OUT_OF_RESOURCES);
       EXPECT_EQ(b.m().Transport(), nullptr);
       EXPECT_EQ(b.m().DriverHandle(), nullptr);
       EXPECT_TRUE(b.m().firmware()->LiveBlocks().empty());
     }},
    // Two faults on one service: the first allocation fails by the second
    // entry; the driver cannot start.
    {"twoFaultsOnOneService",
     R"({"firmware": {"serviceFaults": [{"service": "allocate-pool", "skip": 3, "times": 1},
                                        {"service": "allocate-pool", "times": 1}]}})",
     [](scenario::Booted &b) {
       EXPECT_EQ(b.first().entryStatus, EFI_OUT_OF_RESOURCES);
       EXPECT_EQ(b.m().Transport(), nullptr);
     }},
    // No clock: the SEL time is left as the BMC has it.
    {"clockUnreadable", R"({"firmware": {"serviceFaults": [{"service": "get-time"}]}})",
     [](scenario::Booted &b) {
       EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
       EXPECT_NE(b.m().Transport(), nullptr);
       EXPECT_EQ(b.Requests(kNetFnStorage, IpmiStorage::kSetSelTime), 0u);
     }},
    // The CMOS-clear request cannot be recorded: neither acknowledged nor
    // followed by a reset; other variables are written as usual.
    {"cmosRecordRefused",
     R"({"bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}},
         "firmware": {"serviceFaults": [{"service": "set-variable", "variable": "IpmiCmosClear",
                                         "status": "EFI_WRITE_PROTECTED"}]}})",
     [](scenario::Booted &b) {
       EXPECT_FALSE(b.first().reset.has_value());
       EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 0u);
       EXPECT_FALSE(CmosRecordLeft(b));
     }},
    // A fault of the second boot only: the first records the request and
    // resets; the second cannot read the record back, so it stays.
    {"secondBootOnly",
     R"({"boots": 2, "bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}},
         "firmware": {"serviceFaults": [{"service": "get-variable", "variable": "IpmiCmosClear",
                                         "boot": 2}]}})",
     [](scenario::Booted &b) {
       ASSERT_EQ(b.outcomes.size(), 2u);
       EXPECT_TRUE(b.outcomes[0].reset.has_value());
       EXPECT_EQ(b.outcomes[1].entryStatus, EFI_SUCCESS);
       EXPECT_EQ(b.Requests(kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 1u);
       EXPECT_TRUE(CmosRecordLeft(b));
     }},
    // The same fault in every boot (no "boot"): the first boot's own read
    // fails too, and the driver goes on to read the boot flags.
    {"everyBoot",
     R"({"firmware": {"serviceFaults": [{"service": "get-variable", "variable": "IpmiCmosClear"}]},
         "bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}}, "boots": 2})",
     [](scenario::Booted &b) {
       ASSERT_EQ(b.outcomes.size(), 2u);
       EXPECT_TRUE(b.outcomes[0].reset.has_value());
       EXPECT_TRUE(CmosRecordLeft(b));
     }},
};

class ServiceFaults : public ::testing::TestWithParam<ServiceFaultCase> {};

TEST_P(ServiceFaults, TheFaultShowsItsEffect) {
  const ServiceFaultCase &c = GetParam();
  auto b = scenario::Boot(c.scenario);
  for (const auto &o : b.outcomes) {
    EXPECT_TRUE(o.violations.empty()) << ::testing::PrintToString(o.violations);
    EXPECT_TRUE(o.unloadViolations.empty()) << ::testing::PrintToString(o.unloadViolations);
  }
  c.check(b);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ServiceFaults, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The faulted calls are counted from the driver's start and really fail:
// the firmware's log shows the status the scenario gave at that call.
TEST(ServiceFaultsCount, TheNthCallFailsWithTheGivenStatus) {
  auto b = scenario::Boot(
      R"({"firmware": {"serviceFaults": [{"service": "locate-protocol", "skip": 2, "times": 2,
                                          "status": "EFI_NOT_FOUND"}]}})");
  std::vector<EFI_STATUS> statuses;
  for (const auto &call : b.m().firmware()->Calls()) {
    if (call.service == "LocateProtocol") statuses.push_back(call.status);
  }
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_NE(statuses[0], EFI_NOT_FOUND);
  EXPECT_NE(statuses[1], EFI_NOT_FOUND);
  EXPECT_EQ(statuses[2], EFI_NOT_FOUND);
  EXPECT_EQ(statuses[3], EFI_NOT_FOUND);
}

}  // namespace
