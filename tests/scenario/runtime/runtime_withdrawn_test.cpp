// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runtime access withdrawn (a board-profile choice; the padless test image
// carries q35's): the transport serves at boot as ever, and from
// ExitBootServices on every call of it answers EFI_UNSUPPORTED without a
// single I/O access, BMC exchange or firmware service, so the operating
// system's driver has the KCS interface to itself. The default image keeps
// serving runtime callers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace runtime {
namespace {

const nlohmann::json kUntilExit = {"late", "end-of-dxe", "exit-boot-services"};

struct Phase {
  const char *name;
  nlohmann::json timeline;  // null: the fixture's whole timeline, address change included
  bool switched;
};
void PrintTo(const Phase &p, std::ostream *os) { *os << p.name; }

const Phase kPhases[] = {{"after ExitBootServices", kUntilExit, false},
                         {"after the address change", nullptr, true}};

struct Call {
  const char *name;
  std::function<EFI_STATUS(IpmiTransport *)> call;
};
void PrintTo(const Call &c, std::ostream *os) { *os << c.name; }

const Call kCalls[] = {
    {"SendCommand",
     [](IpmiTransport *t) {
       uint8_t buffer[32] = {};
       uint8_t size = sizeof(buffer);
       return t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, buffer, &size);
     }},
    {"SendCommandOnInterface",
     [](IpmiTransport *t) {
       uint8_t buffer[32] = {};
       uint32_t size = sizeof(buffer);
       uint8_t code = 0;
       return t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, buffer, &size, &code, 1);
     }},
    {"GetBmcStatus",
     [](IpmiTransport *t) {
       uint32_t status = 0;
       BmcComAddress address;
       std::memset(&address, 0, sizeof(address));
       return t->GetBmcStatus(t, &status, &address);
     }},
};

nlohmann::json Scenario(const Phase &phase) {
  nlohmann::json s;
  if (!phase.timeline.is_null()) s["firmware"]["timeline"] = phase.timeline;
  return RuntimeScenario(s);
}

IpmiTransport *TransportIn(RuntimeBoot &b, const Phase &phase) {
  return phase.switched ? b.caller().transport : b.caller().locatedTransport;
}

class WithdrawnRuntime : public ::testing::TestWithParam<std::tuple<Call, Phase>> {};

TEST_P(WithdrawnRuntime, CallsAreRefusedWithoutTouchingAPort) {
  const Call &c = std::get<0>(GetParam());
  const Phase &phase = std::get<1>(GetParam());
  RuntimeBoot b(Scenario(phase), nullptr, IPMI_DXE_HOST_MODULE_PADLESS);
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  IpmiTransport *t = TransportIn(b, phase);
  ASSERT_NE(t, nullptr);
  const uint32_t statusBefore = InstanceFromTransport(t)->BmcStatus;
  const size_t exchanges = b.m().bmc.Log().size();
  const size_t calls = b.FirmwareCalls();

  EXPECT_EQ(c.call(t), EFI_UNSUPPORTED);
  EXPECT_EQ(b.IoAccesses(), 0u);
  EXPECT_EQ(b.m().bmc.Log().size(), exchanges);
  EXPECT_EQ(b.FirmwareCalls(), calls);
  EXPECT_EQ(InstanceFromTransport(t)->BmcStatus, statusBefore);
}

// The same calls on the default image still reach the BMC over KCS.
TEST_P(WithdrawnRuntime, TheDefaultImageKeepsServingThem) {
  const Call &c = std::get<0>(GetParam());
  const Phase &phase = std::get<1>(GetParam());
  RuntimeBoot b(Scenario(phase));
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  IpmiTransport *t = TransportIn(b, phase);
  ASSERT_NE(t, nullptr);
  const size_t exchanges = b.m().bmc.Log().size();
  EXPECT_EQ(c.call(t), EFI_SUCCESS);
  EXPECT_GT(b.IoAccesses(), 0u);
  EXPECT_EQ(b.m().bmc.Log().size(), exchanges + 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, WithdrawnRuntime,
                         ::testing::Combine(::testing::ValuesIn(kCalls),
                                            ::testing::ValuesIn(kPhases)));

// Before ExitBootServices the withdrawn image serves as ever: the
// self-test went over KCS and the transport was installed.
TEST(WithdrawnRuntimeBoot, TheTransportServesAtBoot) {
  RuntimeBoot b(Scenario(kPhases[0]), nullptr, IPMI_DXE_HOST_MODULE_PADLESS);
  ASSERT_NE(b.caller().locatedTransport, nullptr);
  bool selfTestOverKcs = false;
  for (const auto &x : b.m().bmc.Log()) {
    if (x.request.netFn == 0x06 && x.request.command == 0x04 && x.carrier == std::string("kcs")) {
      selfTestOverKcs = true;
    }
  }
  EXPECT_TRUE(selfTestOverKcs);
}

}  // namespace
}  // namespace runtime
