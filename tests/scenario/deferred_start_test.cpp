// SPDX-License-Identifier: BSD-2-Clause-Patent
// The deferred start: the selected interface's protocol arrives after the
// entry point returned, and the BMC is started from its notification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/bmc_self_test_log.h"
#include "include/ipmi_commands.h"
#include "scenario_fixture.h"

namespace {

using scenario::Boot;

struct DeferredCase {
  const char *name;
  int interfaceType;
  const char *protocol;  // platform protocol that arrives late
  const char *carrier;   // how the BMC sees the requests
};

void PrintTo(const DeferredCase &c, std::ostream *os) { *os << c.name; }

class DeferredStart : public ::testing::TestWithParam<DeferredCase> {};

TEST_P(DeferredStart, StartsOnceWhenTheProtocolArrivesWithoutTheWait) {
  const DeferredCase &c = GetParam();
  nlohmann::json s;
  s["setup"] = {{"bmcInterfaceType", c.interfaceType}, {"waitForBmc", 1}};
  s["firmware"]["protocols"][c.protocol] = "late";
  // The protocol arrives, then a second instance of it, then the rest of the boot.
  s["firmware"]["timeline"] = {"late", {{"install", c.protocol}}, "end-of-dxe"};

  size_t selfTestsAtEntry = 99;
  bool logAtEntry = true;
  auto machine = std::make_unique<sim::Machine>(s);
  machine->afterEntry = [&](sim::Machine &m) {
    selfTestsAtEntry = 0;
    for (const auto &x : m.bmc.Log()) {
      if (x.request.netFn == kNetFnApp && x.request.command == IpmiApp::kGetSelfTestResults) {
        ++selfTestsAtEntry;
      }
    }
    logAtEntry = m.firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid) != nullptr;
  };
  auto outcomes = machine->Run();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(outcomes[0].violations.empty());

  // Nothing started while the protocol was missing.
  EXPECT_EQ(selfTestsAtEntry, 0u);
  EXPECT_FALSE(logAtEntry);

  // Started once, on the late protocol, without the readiness wait.
  size_t selfTests = 0;
  for (const auto &x : machine->bmc.Log()) {
    if (x.request.netFn == kNetFnApp && x.request.command == IpmiApp::kGetSelfTestResults) {
      ++selfTests;
      EXPECT_EQ(x.carrier, c.carrier);
    }
  }
  EXPECT_EQ(selfTests, 1u);
  EXPECT_TRUE(machine->chipset.postCodes.Codes().empty());
  ASSERT_NE(machine->Transport(), nullptr);
  EXPECT_EQ(machine->Transport()->Revision, 0x101u);

  // The transport carries requests over that carrier afterwards.
  uint8_t response[16] = {};
  uint8_t size = sizeof(response);
  IpmiTransport *t = machine->Transport();
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(response[0], 0x00);
  EXPECT_EQ(machine->bmc.Log().back().carrier, c.carrier);
}

INSTANTIATE_TEST_SUITE_P(Carriers, DeferredStart,
                         ::testing::Values(DeferredCase{"ipmb", 5, "i2cMaster", "ipmb"},
                                           DeferredCase{"usb", 6, "usbIo", "usb"}),
                         [](const auto &info) { return std::string(info.param.name); });

// On the deferred start the self-test runs at TPL_NOTIFY, where variable
// services may not be called: the CMOS-clear check still happens, once the
// TPL has dropped, with every variable call inside its TPL limit.
struct DeferredCmosCase {
  const char *name;
  const char *scenario;
  bool reset;     // a recorded request ends the boot in the warm reset
  bool variable;  // "IpmiCmosClear" present afterwards
  size_t acks;    // Set System Boot Options sent
};

void PrintTo(const DeferredCmosCase &c, std::ostream *os) { *os << c.name; }

class DeferredCmosClear : public ::testing::TestWithParam<DeferredCmosCase> {};

TEST_P(DeferredCmosClear, CheckRunsOnceTheTplDrops) {
  const DeferredCmosCase &c = GetParam();
  auto b = Boot(c.scenario);
  ASSERT_EQ(b.outcomes.size(), 1u);
  const sim::BootOutcome &o = b.first();
  EXPECT_TRUE(o.violations.empty()) << ::testing::PrintToString(o.violations);
  EXPECT_EQ(o.entryStatus, EFI_SUCCESS);
  EXPECT_EQ(o.reset.has_value(), c.reset);
  if (c.reset) {
    EXPECT_EQ(o.resetDuring, "late");
  }
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);
  EXPECT_EQ(b.Requests(0x00, 0x08), c.acks);
  const EFI_GUID cmosGuid = {
      0x675B8766, 0x7F03, 0x4181, {0x9B, 0xE1, 0x73, 0xBC, 0x45, 0xDF, 0xF7, 0x99}};
  EXPECT_EQ(b.m().firmware()->FindVariable(u"IpmiCmosClear", cmosGuid).has_value(), c.variable);
}

INSTANTIATE_TEST_SUITE_P(Requests, DeferredCmosClear,
                         ::testing::Values(DeferredCmosCase{"request",
                                                            R"({"setup": {"bmcInterfaceType": 5},
                             "firmware": {"protocols": {"i2cMaster": "late"}},
                             "bmc": {"chassis": {"bootFlags": ["0x80", "0x80", 0, 0, 0]}}})",
                                                            true, true, 1},
                                           DeferredCmosCase{"leftFromLastBoot",
                                                            R"({"setup": {"bmcInterfaceType": 5},
                             "firmware": {"protocols": {"i2cMaster": "late"},
                                          "variables": [{"name": "IpmiCmosClear",
                                                         "guid": "675B8766-7F03-4181-9BE1-73BC45DFF799",
                                                         "attributes": 3, "data": [1]}]}})",
                                                            false, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DeferredStartBt, SelectedInterfaceWithoutBackEndNeverStarts) {
  auto b = Boot(R"({"setup": {"bmcInterfaceType": 3}})");
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 0u);
  EXPECT_EQ(b.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid), nullptr);
}

}  // namespace
