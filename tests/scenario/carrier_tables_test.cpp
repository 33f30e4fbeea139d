// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the operating system learns about the BMC depends on the selected
// carrier: whole boots on IPMB and USB next to KCS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/bmc_self_test_log.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "scenario_fixture.h"

namespace {

using scenario::Boot;

struct CarrierCase {
  const char *name;
  const char *scenario;
  uint8_t type38Interface;
  uint64_t type38Base;
  uint8_t type42Interface;
  uint8_t kcsd;   // DSDT "KCSD" afterwards (the fixture declares it Zero)
  bool kcsTable;  // an SPMI table for KCS (the only interface of the three here)
};
void PrintTo(const CarrierCase &c, std::ostream *os) { *os << c.name; }

uint64_t Le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The value of a DSDT name declared with ZeroOp/OneOp/BytePrefix/WordPrefix.
int64_t DsdtName(const std::vector<uint8_t> &dsdt, const char *name) {
  for (size_t i = 37; i + 7 <= dsdt.size(); ++i) {
    if (dsdt[i - 1] == 0x08 && std::equal(name, name + 4, dsdt.begin() + static_cast<long>(i))) {
      const uint8_t op = dsdt[i + 4];
      if (op <= 1) return op;
      if (op == 0x0A) return dsdt[i + 5];
      if (op == 0x0B) return static_cast<int64_t>(Le(&dsdt[i + 5], 2));
    }
  }
  return -1;
}

class CarrierTables : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(CarrierTables, DescribeTheSelectedInterface) {
  const CarrierCase &c = GetParam();
  auto b = Boot(nlohmann::json::parse(c.scenario));
  ASSERT_NE(b.m().Transport(), nullptr) << "the BMC did not start";

  const auto t38 = b.m().platform()->smbios.RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].bytes[4], c.type38Interface);
  EXPECT_EQ(Le(&t38[0].bytes[8], 8), c.type38Base);
  EXPECT_EQ(t38[0].bytes[6], 0x20);
  const auto t42 = b.m().platform()->smbios.RecordsOfType(42);
  ASSERT_EQ(t42.size(), 1u);
  EXPECT_EQ(t42[0].bytes[4], c.type42Interface);
  const auto t45 = b.m().platform()->smbios.RecordsOfType(45);
  ASSERT_EQ(t45.size(), 1u);
  EXPECT_EQ(Le(&t45[0].bytes[0x18], 2), t38[0].handle);

  // KCS initialises whatever is selected; on another carrier its SPMI table
  // is there too only when a KCS device answered. Only the selected, ready
  // interface gets its DSDT flag.
  const auto spmi = b.m().platform()->acpi.TablesWithSignature("SPMI");
  ASSERT_EQ(spmi.size(), c.kcsTable ? 1u : 0u);
  if (c.kcsTable) {
    EXPECT_EQ(spmi[0].Bytes()[36], 1);
    EXPECT_EQ(Le(&spmi[0].Bytes()[52], 8), 0xCA2u);
  }
  const auto dsdt = b.m().platform()->acpi.Dsdt();
  EXPECT_EQ(DsdtName(dsdt, "KCSD"), c.kcsd);
  EXPECT_EQ(DsdtName(dsdt, "SRVV"), 0x0200);
}

// The carrier also decides which requests may be long and what a BMC that
// falls silent becomes: KCS is hard-failed once it has failed ten
// transfers, IPMB over I2C stays soft-failed however often it fails, USB is
// hard-failed at once. Checked right after the entry point, while the boot
// services that IPMB and USB need are still there.
TEST_P(CarrierTables, LongRequestsAndASilentBmcFollowTheCarrier) {
  sim::Machine m(nlohmann::json::parse(GetParam().scenario));
  bool checked = false;
  m.afterEntry = [&](sim::Machine &machine) {
    IpmiTransport *transport = machine.Transport();
    ASSERT_NE(transport, nullptr) << "the BMC did not start";
    IpmiInstance *instance = InstanceFromTransport(transport);
    const uint32_t type = instance->InterfaceType;
    checked = true;

    std::vector<uint8_t> request(300, 0x5A);
    std::vector<uint8_t> response(300, 0);
    uint32_t size = static_cast<uint32_t>(response.size());
    const size_t before = machine.bmc.Requests(0x06, 0x01).size();
    const EFI_STATUS sent = transport->SendCommandOnInterface(
        transport, 0x06, 0, 0x01, request.data(), static_cast<uint32_t>(request.size()),
        response.data(), &size, nullptr, 0);
    const size_t carried = machine.bmc.Requests(0x06, 0x01).size() - before;
    if (type == InterfaceTypeIpmb) {
      EXPECT_EQ(sent, EFI_UNSUPPORTED);
      EXPECT_EQ(carried, 0u) << "a long request went out on IPMB";
    } else {
      EXPECT_EQ(carried, 1u) << "the long request did not reach the BMC: " << sent;
    }

    machine.bmc.SetSilent(true);
    // On I2C a BMC that does not answer fails the read.
    for (const auto &master : machine.I2cMasters()) {
      master->FailReads(EFI_DEVICE_ERROR, sim::FaultCount::Always());
    }
    std::vector<uint32_t> statuses;
    for (int call = 0; call < 12; ++call) {
      uint32_t status = 99;
      BmcComAddress address{};
      ASSERT_EQ(transport->GetBmcStatus(transport, &status, &address), EFI_SUCCESS);
      statuses.push_back(status);
    }
    switch (type) {
      case InterfaceTypeKcs:
        EXPECT_EQ(statuses.front(), BmcStatusSoftFail);
        EXPECT_EQ(statuses.back(), BmcStatusHardFail);
        break;
      case InterfaceTypeIpmb:
        EXPECT_GE(instance->Area.Ipmb.FailureCount, 10) << "the silence failed no transfer";
        EXPECT_THAT(statuses, ::testing::Each(BmcStatusSoftFail));
        break;
      case InterfaceTypeUsb:
        EXPECT_THAT(statuses, ::testing::Each(BmcStatusHardFail));
        break;
      default:
        ADD_FAILURE() << "a carrier case of type " << type;
    }
    machine.bmc.SetSilent(false);
  };
  m.Boot();
  EXPECT_TRUE(checked);
}

// What the tables take from Get Device ID comes only from an answer with
// completion code 0 and the twelve bytes up to the product ID; any other
// answer is no Device ID, as if the BMC had not answered it.
struct DeviceIdCase {
  const char *name;
  const char *carrier;  // the scenario's "setup" and "firmware"
  const char *answer;   // the BMC's scripted Get Device ID answer
  bool valid;           // DeviceIdValid of the self-test log
  uint16_t revision;    // SPMI Specification Revision and DSDT "SRVV"
  uint8_t type38Revision;
  const char *firmware;  // type 45 Firmware Version string, "" for none
};
void PrintTo(const DeviceIdCase &c, std::ostream *os) { *os << c.name; }

constexpr const char *kKcsCarrier = "{}";
constexpr const char *kUsbCarrier =
    R"({"setup": {"bmcInterfaceType": 6}, "firmware": {"protocols": {"usbIo": true}}})";

class DeviceIdAnswers : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceIdAnswers, OnlyACompleteAcceptedAnswerDescribesTheBmc) {
  const DeviceIdCase &c = GetParam();
  nlohmann::json s = nlohmann::json::parse(c.carrier);
  nlohmann::json rule = nlohmann::json::parse(c.answer);
  rule["netFn"] = 6;
  rule["command"] = 1;
  s["bmc"]["overrides"] = nlohmann::json::array({rule});
  auto b = Boot(s);
  ASSERT_NE(b.m().Transport(), nullptr) << "the BMC did not start";

  auto *log =
      static_cast<BmcSelfTestLog *>(b.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->DeviceIdValid, c.valid ? 1 : 0);
  if (!c.valid) {
    EXPECT_THAT(std::vector<uint8_t>(log->DeviceIdResponse, log->DeviceIdResponse + 16),
                ::testing::Each(0));
  }
  const auto t38 = b.m().platform()->smbios.RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].bytes[5], c.type38Revision);
  const auto t45 = b.m().platform()->smbios.RecordsOfType(45);
  ASSERT_EQ(t45.size(), 1u);
  const std::vector<std::string> strings = t45[0].Strings();
  if (c.firmware[0] == '\0') {
    EXPECT_THAT(strings, ::testing::ElementsAre("BMC Firmware"));
  } else {
    ASSERT_GE(strings.size(), 2u);
    EXPECT_EQ(strings[1], c.firmware);
  }
  const auto spmi = b.m().platform()->acpi.TablesWithSignature("SPMI");
  ASSERT_FALSE(spmi.empty());
  EXPECT_EQ(Le(&spmi[0].Bytes()[38], 2), c.revision);
  EXPECT_EQ(DsdtName(b.m().platform()->acpi.Dsdt(), "SRVV"), c.revision);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceIdAnswers,
    ::testing::Values(
        DeviceIdCase{"kcsTwoBytes", kKcsCarrier, R"({"data": [32]})", false, 0, 0, ""},
        DeviceIdCase{"usbTwoBytes", kUsbCarrier, R"({"data": [32]})", false, 0, 0, ""},
        // Parameter not supported (0x80) travels as a success status.
        DeviceIdCase{"kcsRefusedWithElevenDataBytes", kKcsCarrier,
                     R"({"completionCode": "0x80",
                         "data": [32, 1, 3, "0x45", "0x51", "0xBF", 87, 1, 0, 52, 18]})",
                     false, 0, 0, ""},
        DeviceIdCase{"usbRefusedWithElevenDataBytes", kUsbCarrier,
                     R"({"completionCode": "0x80",
                         "data": [32, 1, 3, "0x45", "0x51", "0xBF", 87, 1, 0, 52, 18]})",
                     false, 0, 0, ""},
        // The auxiliary firmware revision is optional: eleven data bytes do.
        DeviceIdCase{"kcsWithoutTheAuxiliaryRevision", kKcsCarrier,
                     R"({"data": [32, 1, 3, "0x45", "0x51", "0xBF", 87, 1, 0, 52, 18]})", true,
                     0x0150, 0x15, "3.45"}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Selected, CarrierTables,
    ::testing::Values(CarrierCase{"kcs", "{}", 0x01, 0xCA3, 0x02, 1, true},
                      // The IPMB and USB boards have a KCS device beside, which answers.
                      CarrierCase{"ipmb", R"({"setup": {"bmcInterfaceType": 5},
                        "firmware": {"protocols": {"i2cMaster": true}}})",
                                  0x00, 0, 0xF0, 0, true},
                      CarrierCase{"usb", R"({"setup": {"bmcInterfaceType": 6},
                        "firmware": {"protocols": {"usbIo": true}}})",
                                  0x00, 0, 0xF0, 0, true},
                      // No KCS device: the KCS ports float, and no SPMI table at all.
                      CarrierCase{"ipmbWithoutKcs",
                                  R"({"setup": {"bmcInterfaceType": 5}, "kcs": {"present": false},
                        "firmware": {"protocols": {"i2cMaster": true}}})",
                                  0x00, 0, 0xF0, 0, false},
                      CarrierCase{"usbWithoutKcs",
                                  R"({"setup": {"bmcInterfaceType": 6}, "kcs": {"present": false},
                        "firmware": {"protocols": {"usbIo": true}}})",
                                  0x00, 0, 0xF0, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
