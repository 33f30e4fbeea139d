// SPDX-License-Identifier: BSD-2-Clause-Patent
// After ExitBootServices and the virtual-address change, runtime callers
// reach the transport through converted pointers: the KCS path carries
// requests byte-exact, drives the command-activity pad and paces itself on
// the PM timer without a single firmware service, and what needs boot
// services is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_profile.h"
#include "runtime_fixture.h"
#include "sim/uefi/fault_catcher.h"

namespace runtime {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Ge;

// A Get Device ID answer nobody would produce by accident.
const std::vector<uint8_t> kDeviceId = {0x21, 0x83, 0x05, 0x17, 0x02, 0xBF, 0x57, 0x01,
                                        0x00, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0xA4};

nlohmann::json DeviceIdScenario() {
  nlohmann::json s;
  s["bmc"]["app"]["deviceId"]["bytes"] = kDeviceId;
  // Each byte takes the BMC a while, so the driver waits on the PM timer.
  s["kcs"]["byteLatencyUs"] = 2000;
  return RuntimeScenario(s);
}

struct RuntimeCall {
  const char *name;
  // Makes the call through the caller's transport; returns the bytes that
  // came back in the response buffer (completion code first).
  std::function<EFI_STATUS(IpmiTransport *, std::vector<uint8_t> *)> call;
};

void PrintTo(const RuntimeCall &c, std::ostream *os) { *os << c.name; }

const RuntimeCall kGetDeviceIdCalls[] = {
    {"SendCommand",
     [](IpmiTransport *t, std::vector<uint8_t> *response) {
       uint8_t buffer[32] = {};
       uint8_t size = sizeof(buffer);
       EFI_STATUS s = t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, buffer, &size);
       response->assign(buffer, buffer + size);
       return s;
     }},
    {"SendCommandOnInterface, selected type",
     [](IpmiTransport *t, std::vector<uint8_t> *response) {
       uint8_t buffer[32] = {};
       uint32_t size = sizeof(buffer);
       uint8_t code = 0xEE;
       EFI_STATUS s =
           t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, buffer, &size, &code, 0);
       response->assign(buffer, buffer + size);
       if (code != 0x00) return EFI_PROTOCOL_ERROR;  // the completion code must come out too
       return s;
     }},
    {"SendCommandOnInterface, KCS",
     [](IpmiTransport *t, std::vector<uint8_t> *response) {
       uint8_t buffer[32] = {};
       uint32_t size = sizeof(buffer);
       EFI_STATUS s =
           t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, buffer, &size, nullptr, 1);
       response->assign(buffer, buffer + size);
       return s;
     }},
};

class RuntimeKcsCall : public ::testing::TestWithParam<RuntimeCall> {};

TEST_P(RuntimeKcsCall, GetDeviceIdGoesOutOnKcsAndComesBackByteExact) {
  RuntimeBoot b(DeviceIdScenario());
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  ASSERT_TRUE(b.fw().VirtualAddressMapSet());
  ASSERT_EQ(b.caller().transportConversion, EFI_SUCCESS);
  IpmiTransport *transport = b.caller().transport;
  ASSERT_NE(transport, b.caller().locatedTransport);  // the caller really holds a new address

  const size_t calls = b.FirmwareCalls();
  const size_t exchanges = b.m().bmc.Log().size();
  std::vector<uint8_t> response;
  EXPECT_EQ(GetParam().call(transport, &response), EFI_SUCCESS);

  std::vector<uint8_t> expected = {0x00};
  expected.insert(expected.end(), kDeviceId.begin(), kDeviceId.end());
  EXPECT_EQ(response, expected);
  // On the wire: WRITE_START, NetFn/LUN 0x18 and command 0x01 around
  // WRITE_END, then one READ for each of the 18 response bytes.
  EXPECT_THAT(b.IoWrites(kBoard.KcsStatusCommandPort), ElementsAre(0x61, 0x62));
  std::vector<uint8_t> data = {0x18, 0x01};
  data.insert(data.end(), 18, 0x68);
  EXPECT_EQ(b.IoWrites(kBoard.KcsDataPort), data);
  ASSERT_EQ(b.m().bmc.Log().size(), exchanges + 1);
  EXPECT_EQ(b.m().bmc.Log().back().carrier, std::string("kcs"));
  // The command-activity pad went low for the request and back high.
  EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
  // The polls were paced by 1500-microsecond waits on the PM timer.
  EXPECT_FALSE(b.DelaysUs().empty());
  EXPECT_THAT(b.DelaysUs(), Each(Ge(1499u)));
  // Not one firmware service: boot services are gone, and the driver's
  // runtime-services pointer was never converted.
  EXPECT_EQ(b.FirmwareCalls(), calls);
}

INSTANTIATE_TEST_SUITE_P(Operations, RuntimeKcsCall, ::testing::ValuesIn(kGetDeviceIdCalls),
                         [](const auto &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(RuntimeKcs, GetBmcStatusAsksTheBmcAndFillsTheAddress) {
  RuntimeBoot b(DeviceIdScenario());
  IpmiTransport *transport = b.caller().transport;
  ASSERT_NE(transport, nullptr);
  const size_t calls = b.FirmwareCalls();
  uint32_t status = 99;
  BmcComAddress address;
  std::memset(&address, 0xCC, sizeof(address));
  EXPECT_EQ(transport->GetBmcStatus(transport, &status, &address), EFI_SUCCESS);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(address.ChannelMediumType, 12u);
  EXPECT_EQ(address.SlaveAddress, 0x20);
  EXPECT_EQ(address.SlaveAddressHigh, 0x00);
  EXPECT_EQ(address.Reserved0[0], 0xCC);  // only six bytes are written
  std::vector<uint8_t> data = {0x18, 0x01};
  data.insert(data.end(), 18, 0x68);
  EXPECT_EQ(b.IoWrites(kBoard.KcsDataPort), data);
  EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
  EXPECT_EQ(b.FirmwareCalls(), calls);

  // A BMC that stops answering at runtime: a soft failure, found out with
  // the same bounded waits, still without firmware services.
  sim::KcsFault silent;
  silent.kind = sim::KcsFaultKind::NoAnswer;
  b.m().kcs.AddFault(silent);
  EXPECT_EQ(transport->GetBmcStatus(transport, &status, &address), EFI_SUCCESS);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(b.FirmwareCalls(), calls);
}

// The pad service works at runtime also where it has to bridge the pad's
// locks: through the sideband registers only, relocked afterwards.
TEST(RuntimeKcs, ALockedActivityPadIsStillDrivenAndRelocked) {
  nlohmann::json s;
  s["board"]["gpio"]["pads"] = {
      {{"pad", "0x080B0013"}, {"hostOwned", true}, {"configLock", true}, {"txLock", true}}};
  RuntimeBoot b(RuntimeScenario(s));
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  IpmiTransport *t = b.caller().transport;
  ASSERT_NE(t, nullptr);
  const size_t calls = b.FirmwareCalls();
  uint8_t response[16];
  uint8_t size = sizeof(response);
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
  EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
  using sim::GpioCommunities;
  EXPECT_TRUE(b.m().chipset.gpio.PadBit(kCommandActivityPad, GpioCommunities::kConfigLock));
  EXPECT_TRUE(b.m().chipset.gpio.PadBit(kCommandActivityPad, GpioCommunities::kTxLock));
  EXPECT_EQ(b.FirmwareCalls(), calls);
}

// The pointers the driver itself converted at the address change, in the
// order its notifications ran, and where they point now.
TEST(RuntimePointers, TheDriverConvertsItsRuntimePointersAndNothingElse) {
  RuntimeBoot b(RuntimeScenario());
  const BootPointers &boot = b.boot();
  ASSERT_NE(boot.kcs, nullptr);
  ASSERT_NE(boot.kcsBuffer, nullptr);
  ASSERT_NE(boot.statusCodeProtocol, nullptr);
  auto u = [](const void *p) { return reinterpret_cast<uint64_t>(p); };
  auto f = [](auto fn) { return reinterpret_cast<uint64_t>(fn); };
  EXPECT_THAT(b.fw().ConvertedPointers(),
              ElementsAre(u(boot.statusCodeProtocol),  // the status-code reporter's event
                          0xE06B0000u, 0xC00F9000u,    // the activity pad's two MMIO pages,
                          f(boot.sendCommand), f(boot.getBmcStatus),
                          f(boot.sendCommandOnInterface),  // the transport's three slots,
                          u(boot.kcsBuffer), u(boot.kcs),  // the KCS buffer and context,
                          u(boot.instance),                // the module's instance pointer,
                          u(b.caller().locatedTransport),  // then the caller's own two
                          u(b.caller().locatedSettings)));
  EXPECT_EQ(b.fw().ConvertPointerRefusals(), 0u);

  // Runtime memory moved; the image (a host library here) did not.
  EXPECT_TRUE(b.fw().InRuntimeRegion(boot.instance));
  EXPECT_TRUE(b.fw().InRuntimeRegion(boot.kcs));
  EXPECT_TRUE(b.fw().InRuntimeRegion(boot.kcsBuffer));
  EXPECT_EQ(b.caller().transport, b.fw().RuntimeVirtualAddress(b.caller().locatedTransport));
  IpmiInstance *instance = InstanceFromTransport(b.caller().transport);
  EXPECT_EQ(instance->Signature, 0x494D5049u);
  EXPECT_EQ(instance->Area.Kcs, b.fw().RuntimeVirtualAddress(boot.kcs));
  EXPECT_EQ(instance->Area.Kcs->Buffer, b.fw().RuntimeVirtualAddress(boot.kcsBuffer));
  EXPECT_EQ(instance->Area.Kcs->BufferSize, 4096u);
  EXPECT_EQ(b.caller().transport->SendCommand, boot.sendCommand);
  EXPECT_TRUE(b.m().image()->Contains(reinterpret_cast<void *>(boot.sendCommand)));
}

using RuntimePointersDeathTest = ::testing::Test;

// The negative control: the physical addresses are dead after the switch,
// so each access below faults, at the address it touched.
TEST(RuntimePointersDeathTest, UnconvertedPointersFaultAfterTheSwitch) {
  RuntimeBoot b(RuntimeScenario());
  IpmiTransport *located = b.caller().locatedTransport;
  IpmiTransport *converted = b.caller().transport;
  const BootPointers boot = b.boot();
  ASSERT_NE(located, nullptr);
  ASSERT_NE(converted, nullptr);
  struct Access {
    const char *name;
    std::function<void()> touch;
    const void *at;
    size_t length;
  };
  const Access accesses[] = {
      {"Revision through the located interface",
       [&] {
         volatile uint64_t r = located->Revision;
         (void)r;
       },
       &located->Revision, 8},
      {"a request with the located interface as This",
       [&] {
         uint8_t response[16];
         uint8_t size = sizeof(response);
         converted->SendCommand(located, 0x06, 0, 0x01, nullptr, 0, response, &size);
       },
       boot.instance, sizeof(IpmiInstance)},
      {"the KCS context at its boot address",
       [&] {
         volatile uint8_t s = boot.kcs->State;
         (void)s;
       },
       boot.kcs, sizeof(KcsContext)},
      {"the KCS buffer at its boot address",
       [&] {
         volatile uint8_t s = boot.kcsBuffer[0];
         (void)s;
       },
       boot.kcsBuffer, 1},
  };
  for (const Access &a : accesses) {
    SCOPED_TRACE(a.name);
    EXPECT_EXIT(sim::RunExpectingFault(a.touch, a.at, a.length),
                ::testing::ExitedWithCode(sim::kFaultInRange), "memory fault at");
  }
  // The same request through the converted interface is served.
  uint8_t response[16];
  uint8_t size = sizeof(response);
  EXPECT_EQ(converted->SendCommand(converted, 0x06, 0, 0x01, nullptr, 0, response, &size),
            EFI_SUCCESS);
}

// Between ExitBootServices and the address change the machine still runs
// on physical addresses: the located interface serves a runtime request,
// again without firmware services.
TEST(RuntimeKcs, BeforeTheAddressChangeTheLocatedInterfaceServes) {
  nlohmann::json s = RuntimeScenario();
  s["firmware"]["timeline"] = {"late", "end-of-dxe", "exit-boot-services"};
  RuntimeBoot b(s);
  IpmiTransport *t = b.caller().locatedTransport;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(b.caller().transport, nullptr);  // no conversion happened
  const size_t calls = b.FirmwareCalls();
  uint8_t response[16];
  uint8_t size = sizeof(response);
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(b.FirmwareCalls(), calls);
}

// Requests the KCS buffer cannot hold would need boot-services pool to
// enlarge it: at runtime they are refused before any register access.
TEST(RuntimeKcs, ARequestNeedingALargerBufferIsRefusedWithoutBootServices) {
  struct Case {
    const char *name;
    int inputMaxMessageSize;  // the BMC's answer at start-up
    uint32_t bufferSize;      // what the driver made of it
    uint32_t requestSize;
    uint32_t responseSize;
  };
  const Case cases[] = {
      {"large BMC, request beyond 4096", 0xFF, 4096, 5000, 16},
      {"large BMC, response beyond 4096", 0xFF, 4096, 0, 5000},
      {"small BMC, request beyond 255", 0xFE, 255, 254, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json s;
    s["bmc"]["app"]["interfaceCapabilities"]["inputMaxMessageSize"] = c.inputMaxMessageSize;
    RuntimeBoot b(RuntimeScenario(s));
    IpmiTransport *t = b.caller().transport;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(InstanceFromTransport(t)->Area.Kcs->BufferSize, c.bufferSize);
    const size_t calls = b.FirmwareCalls();
    std::vector<uint8_t> request(c.requestSize, 0x5A);
    std::vector<uint8_t> response(c.responseSize > 0 ? c.responseSize : 1);
    uint32_t size = c.responseSize;
    EXPECT_EQ(t->SendCommandOnInterface(t, 0x06, 0, 0x01, request.data(), c.requestSize,
                                        response.data(), &size, nullptr, 1),
              EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(b.FirmwareCalls(), calls);
    EXPECT_TRUE(b.IoWrites(kBoard.KcsDataPort).empty());
    EXPECT_TRUE(b.IoWrites(kBoard.KcsStatusCommandPort).empty());
    EXPECT_EQ(InstanceFromTransport(t)->Area.Kcs->BufferSize, c.bufferSize);
    // What fits is still carried.
    uint8_t fits[16];
    uint32_t fitsSize = sizeof(fits);
    EXPECT_EQ(t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, fits, &fitsSize, nullptr, 1),
              EFI_SUCCESS);
    EXPECT_EQ(fitsSize, 16u);
    EXPECT_EQ(b.FirmwareCalls(), calls);
  }
}

}  // namespace
}  // namespace runtime
