// SPDX-License-Identifier: BSD-2-Clause-Patent
// What cannot work at runtime is refused cleanly rather than crashing: the
// IPMB and USB back-ends sit on boot-time protocols (the I2C master and USB
// I/O, whose code and pointers are gone with the boot services), and the
// settings protocol's operations need boot services. From ExitBootServices
// on, each refuses without touching the protocol, its context or a firmware
// service, before and after the address change alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/server_setup.h"
#include "runtime_fixture.h"

namespace runtime {
namespace {

// Timelines that end right after ExitBootServices, and after the switch.
const nlohmann::json kUntilExit = {"late", "end-of-dxe", "exit-boot-services"};
const nlohmann::json kUntilSwitch = {"late", "end-of-dxe", "exit-boot-services",
                                     "virtual-address-change"};

struct Phase {
  const char *name;
  const nlohmann::json *timeline;
  bool switched;
};
void PrintTo(const Phase &p, std::ostream *os) { *os << p.name; }

const Phase kPhases[] = {{"after ExitBootServices", &kUntilExit, false},
                         {"after the address change", &kUntilSwitch, true}};

// The interface the runtime caller reaches the driver through in a phase.
IpmiTransport *TransportIn(RuntimeBoot &b, const Phase &phase) {
  return phase.switched ? b.caller().transport : b.caller().locatedTransport;
}
BmcSettingsProtocol *SettingsIn(RuntimeBoot &b, const Phase &phase) {
  return phase.switched ? b.caller().settings : b.caller().locatedSettings;
}

struct CarrierCase {
  const char *name;
  int selected;            // "ServerSetup" BmcInterfaceType
  uint32_t requestedType;  // SendCommandOnInterface's type (0: the selected one)
  uint32_t bmcStatus;      // what GetBmcStatus reports at runtime
};

void PrintTo(const CarrierCase &c, std::ostream *os) { *os << c.name; }

// KCS selected or not, a request for a boot-time carrier never reaches it.
const CarrierCase kCarrierCases[] = {
    {"IPMB selected", 5, 0, 1},
    {"USB selected", 6, 0, 2},
    {"IPMB asked for while KCS is selected", 1, 5, 0},
    {"USB asked for while KCS is selected", 1, 6, 0},
};

nlohmann::json CarrierScenario(const CarrierCase &c, const Phase &phase) {
  nlohmann::json s;
  s["setup"]["bmcInterfaceType"] = c.selected;
  // Both carriers are up at boot, so that each back-end has its protocol.
  s["firmware"]["protocols"]["i2cMaster"] = "present";
  s["firmware"]["protocols"]["usbIo"] = "present";
  s["firmware"]["timeline"] = *phase.timeline;
  return RuntimeScenario(s);
}

class BootTimeCarrier : public ::testing::TestWithParam<std::tuple<CarrierCase, Phase>> {};

TEST_P(BootTimeCarrier, RequestsAreRefusedWithoutTouchingTheCarrier) {
  const CarrierCase &c = std::get<0>(GetParam());
  const Phase &phase = std::get<1>(GetParam());
  RuntimeBoot b(CarrierScenario(c, phase));
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  IpmiTransport *t = TransportIn(b, phase);
  ASSERT_NE(t, nullptr);
  // The carrier worked at boot (the self-test went over it).
  const uint32_t carrierType = c.requestedType != 0 ? c.requestedType : c.selected;
  const char *carrier = carrierType == 5 ? "ipmb" : "usb";
  if (c.requestedType == 0) {
    ASSERT_EQ(b.m().bmc.Log().front().carrier, std::string(carrier));
  }

  const size_t calls = b.FirmwareCalls();
  const size_t exchanges = b.m().bmc.Log().size();
  const uint64_t i2cCalls =
      b.m().I2cMasters().empty() ? 0 : b.m().I2cMasters().front()->StartRequestCalls();
  const size_t usbWrappers = b.m().usb.Function().Cbws().size();

  uint8_t response[16];
  uint32_t size = sizeof(response);
  uint8_t code = 0xEE;
  try {
    EXPECT_EQ(t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, response, &size, &code,
                                        c.requestedType),
              EFI_NOT_READY);
    EXPECT_EQ(code, 0xEE);  // nothing came back
    if (c.requestedType == 0) {
      uint8_t small = sizeof(response);
      EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &small), EFI_NOT_READY);
    }
    uint32_t status = 99;
    BmcComAddress address{};
    EXPECT_EQ(t->GetBmcStatus(t, &status, &address), EFI_SUCCESS);
    EXPECT_EQ(status, c.bmcStatus);
  } catch (const sim::FirmwareViolation &v) {
    ADD_FAILURE() << "a runtime request called a boot service: " << v.what();
  }
  EXPECT_EQ(b.FirmwareCalls(), calls);
  if (!b.m().I2cMasters().empty()) {
    EXPECT_EQ(b.m().I2cMasters().front()->StartRequestCalls(), i2cCalls);
  }
  EXPECT_EQ(b.m().usb.Function().Cbws().size(), usbWrappers);
  // GetBmcStatus of a KCS boot still asks the BMC over KCS; nothing else
  // reaches it.
  size_t expectedExchanges = exchanges + (c.selected == 1 ? 1 : 0);
  EXPECT_EQ(b.m().bmc.Log().size(), expectedExchanges);
  for (size_t i = exchanges; i < b.m().bmc.Log().size(); ++i) {
    EXPECT_EQ(b.m().bmc.Log()[i].carrier, std::string("kcs"));
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, BootTimeCarrier,
                         ::testing::Combine(::testing::ValuesIn(kCarrierCases),
                                            ::testing::ValuesIn(kPhases)),
                         [](const auto &info) {
                           std::string name = std::string(std::get<0>(info.param).name) + " " +
                                              std::get<1>(info.param).name;
                           std::string out;
                           for (char ch : name) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                           }
                           return out;
                         });

class BootTimeSettings : public ::testing::TestWithParam<Phase> {};

// The settings protocol's record is runtime memory, so a runtime caller can
// hold a converted pointer to it; its operations read and write
// "ServerSetup" through boot-time services and refuse at runtime.
TEST_P(BootTimeSettings, OperationsRefuseWithoutTouchingVariablesOrServices) {
  const Phase &phase = GetParam();
  nlohmann::json s;
  s["setup"]["group1Value"] = 7;
  s["firmware"]["timeline"] = *phase.timeline;
  RuntimeBoot b(RuntimeScenario(s));
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  BmcSettingsProtocol *settings = SettingsIn(b, phase);
  ASSERT_NE(settings, nullptr);
  if (phase.switched) {
    EXPECT_EQ(b.caller().settingsConversion, EFI_SUCCESS);
  }

  const size_t calls = b.FirmwareCalls();
  const size_t variableCalls = b.fw().VariableCalls().size();
  const std::vector<uint8_t> setupBefore =
      b.fw().FindVariable(kServerSetupName, kServerSetupGuid)->data;
  BmcInfo info;
  std::memset(&info, 0xCC, sizeof(info));
  BmcSettings values;
  std::memset(&values, 0xCC, sizeof(values));
  BmcSettings change = {1, 1, 2, 9, 0, 0, 1};
  try {
    EXPECT_EQ(settings->GetBmcInfo(&info), EFI_UNSUPPORTED);
    EXPECT_EQ(settings->GetBmcSettings(&values), EFI_UNSUPPORTED);
    EXPECT_EQ(settings->SetBmcSettings(&change), EFI_UNSUPPORTED);
  } catch (const sim::FirmwareViolation &v) {
    ADD_FAILURE() << "a settings operation called a boot service: " << v.what();
  }
  // Nothing was filled in, read or written.
  EXPECT_EQ(info.DeviceId, 0xCC);
  EXPECT_EQ(values.Group1Value, 0xCC);
  EXPECT_EQ(b.FirmwareCalls(), calls);
  EXPECT_EQ(b.fw().VariableCalls().size(), variableCalls);
  EXPECT_EQ(b.fw().FindVariable(kServerSetupName, kServerSetupGuid)->data, setupBefore);
  // The transport beside it keeps serving.
  IpmiTransport *t = TransportIn(b, phase);
  uint8_t response[16];
  uint8_t size = sizeof(response);
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Phases, BootTimeSettings, ::testing::ValuesIn(kPhases),
                         [](const auto &info) {
                           return std::string(info.param.switched ? "AfterTheSwitch"
                                                                  : "AfterExitBootServices");
                         });

}  // namespace
}  // namespace runtime
