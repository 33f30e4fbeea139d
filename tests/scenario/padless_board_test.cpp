// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots on a board whose BMC has no ready, wait-bypass or
// command-activity pad (the "padless" image, tests/support/boards/padless; q35 is
// such a board), beside the default image on the same scenarios: the
// padless image touches no pad register, waits for the BMC by polling Get
// Device ID, and gives the self-test all its attempts; the default image
// keeps the pads' behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "board_profile.h"
#include "chipset/gpio_regs.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "scenario_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using scenario::Boot;

constexpr const char *kDefaultImage = IPMI_DXE_HOST_MODULE;
constexpr const char *kPadlessImage = IPMI_DXE_HOST_MODULE_PADLESS;

constexpr uint64_t kSecond = 1000000000ull;

// Accesses to the GPIO communities' PCR pages and to the sideband bridge's
// configuration page (through which pad locks are bridged).
bool PadRegister(const sim::BusAccess &a) {
  if (a.space != sim::BusSpace::Mmio) return false;
  constexpr uint64_t kSidebandBridgePage = kBoard.PciConfigBase + (31u << 15) + (1u << 12);
  if (a.address >= kSidebandBridgePage && a.address < kSidebandBridgePage + 0x1000) return true;
  if (a.address < kBoard.PcrBase || a.address >= kBoard.PcrBase + 0x1000000) {
    return false;
  }
  const uint64_t pid = (a.address - kBoard.PcrBase) >> 16;
  for (const auto &row : GpioGroupTable) {
    if (row[GpioRegs::kEntryPid] == pid) return true;
  }
  return false;
}

struct Watched {
  scenario::Booted boot;
  std::shared_ptr<uint64_t> padAccesses;
};

Watched BootWatchingPads(const nlohmann::json &scenario, const char *image) {
  auto count = std::make_shared<uint64_t>(0);
  auto b = Boot(scenario, image, [count](sim::Machine &m) {
    auto before = m.board.onAccess;
    m.board.onAccess = [count, before](const sim::BusAccess &a) {
      if (PadRegister(a)) ++*count;
      if (before) before(a);
    };
  });
  return Watched{std::move(b), count};
}

uint32_t BmcStatusLogged(scenario::Booted &b) {
  auto *log =
      static_cast<BmcSelfTestLog *>(b.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid));
  EXPECT_NE(log, nullptr);
  return log != nullptr ? log->BmcStatus : 0xFFFFFFFF;
}

uint8_t KcsFailureCount(scenario::Booted &b) {
  IpmiTransport *transport = b.m().Transport();
  if (transport == nullptr || InstanceFromTransport(transport)->Area.Kcs == nullptr) return 0xFF;
  return InstanceFromTransport(transport)->Area.Kcs->FailureCount;
}

// The wait-bypass pad reads low, as q35's unbacked registers do, and the
// BMC drops its first two self-test answers.
nlohmann::json DroppedSelfTestAnswers() {
  nlohmann::json s;
  s["board"]["gpio"]["pads"] = {{{"pad", "0x08050016"}, {"input", 0}}};
  s["bmc"]["overrides"] = {{{"netFn", kNetFnApp},
                            {"command", IpmiApp::kGetSelfTestResults},
                            {"noAnswer", true},
                            {"times", 2}}};
  return s;
}

TEST(PadlessBoard, DroppedSelfTestAnswersAreRetriedAndTheBmcIsOk) {
  auto w = BootWatchingPads(DroppedSelfTestAnswers(), kPadlessImage);
  auto &b = w.boot;
  EXPECT_EQ(b.first().entryStatus, EFI_SUCCESS);
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 3u);
  EXPECT_EQ(BmcStatusLogged(b), BmcStatusOk);
  EXPECT_NE(b.m().Transport(), nullptr);
  EXPECT_EQ(*w.padAccesses, 0u) << "a pad register was touched";
}

// The same BMC on the board with pads: the low bypass pad ends the
// self-test's attempts at the first failure, as specified.
TEST(PadlessBoard, TheDefaultImageKeepsThePadBehaviour) {
  auto w = BootWatchingPads(DroppedSelfTestAnswers(), kDefaultImage);
  auto &b = w.boot;
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);
  EXPECT_EQ(BmcStatusLogged(b), BmcStatusHardFail);
  EXPECT_EQ(b.m().Transport(), nullptr);
  EXPECT_GT(*w.padAccesses, 0u) << "the pads were not read";
}

// A BMC that does not answer Get Device ID for its first three requests:
// the wait polls until it answers (each silent poll costs a KCS wait of
// about 5 s), the countdown shows the seconds left, and the self-test then
// passes at once. The silent polls are not held against the interface.
TEST(PadlessBoard, TheWaitPollsGetDeviceIdUntilTheBmcAnswers) {
  nlohmann::json s;
  s["setup"] = {{"waitForBmc", 1}};
  s["bmc"]["overrides"] = {
      {{"netFn", kNetFnApp}, {"command", IpmiApp::kGetDeviceId}, {"noAnswer", true}, {"times", 3}}};
  auto w = BootWatchingPads(s, kPadlessImage);
  auto &b = w.boot;
  const uint64_t entry = b.first().entryEndNs - b.first().startNs;
  EXPECT_GE(entry, 15 * kSecond);
  EXPECT_LT(entry, 20 * kSecond);
  const auto codes = b.PostCodes();
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0], 0xFF);
  for (size_t i = 1; i < codes.size(); ++i) {
    // A silent poll lasts one KCS wait of about 5 s, longer than a step:
    // no pause follows it, and the countdown drops by its seconds.
    EXPECT_LE(codes[i], codes[i - 1] - 5) << i;
    EXPECT_GE(codes[i], codes[i - 1] - 6) << i;
  }
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);
  EXPECT_EQ(BmcStatusLogged(b), BmcStatusOk);
  EXPECT_EQ(KcsFailureCount(b), 0u);
  EXPECT_EQ(*w.padAccesses, 0u) << "a pad register was touched";
}

// A BMC that never answers Get Device ID: the wait still ends within its
// 255 s, counted from the time its slow polls took, and the interface is
// still open for the self-test (which this BMC answers).
TEST(PadlessBoard, ASilentBmcEndsTheWaitWithinItsBound) {
  nlohmann::json s;
  s["setup"] = {{"waitForBmc", 1}};
  s["bmc"]["overrides"] = {
      {{"netFn", kNetFnApp}, {"command", IpmiApp::kGetDeviceId}, {"noAnswer", true}}};
  auto w = BootWatchingPads(s, kPadlessImage);
  auto &b = w.boot;
  const uint64_t entry = b.first().entryEndNs - b.first().startNs;
  EXPECT_GE(entry, 255 * kSecond);
  EXPECT_LT(entry, 270 * kSecond);
  const auto codes = b.PostCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 0xFF);
  EXPECT_GE(codes.back(), 1u);
  EXPECT_LE(codes.back(), 7u);
  EXPECT_EQ(b.Requests(kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);
  EXPECT_NE(b.m().Transport(), nullptr);
  EXPECT_EQ(*w.padAccesses, 0u) << "a pad register was touched";
}

// The DSDT value of a name declared as ZeroOp/OneOp (-1 when absent).
int DsdtZeroOrOne(const std::vector<uint8_t> &dsdt, const char *name) {
  for (size_t i = 37; i + 5 <= dsdt.size(); ++i) {
    if (dsdt[i - 1] == 0x08 && std::equal(name, name + 4, dsdt.begin() + static_cast<long>(i))) {
      return dsdt[i + 4] <= 1 ? dsdt[i + 4] : -1;
    }
  }
  return -1;
}

constexpr uint32_t kInterfaceAbsentCode = 0x0002100D;
constexpr uint64_t kMs = 1000000ull;

// No BMC at all, on each carrier that can show it: the KCS ports float at
// 0xFF, the I2C master finds nothing that acknowledges the BMC's address,
// the USB stack enumerates no BMC device. The padless board (as q35) takes
// the first two for an absent interface: the boot costs next to nothing
// over one with a healthy BMC, with or without the readiness wait, nothing
// describes a BMC to the OS, and the absence is reported once. A USB device
// that is not there may still be enumerated later: the driver waits for it,
// which costs the boot nothing either, and judges nothing yet.
struct AbsentCarrier {
  const char *name;
  const char *healthy;  // the scenario with a BMC on the carrier
  const char *absent;   // merged into it: the carrier without one
  bool judged;          // the self-test ran and found the interface absent
};
void PrintTo(const AbsentCarrier &c, std::ostream *os) { *os << c.name; }

class PadlessAbsentInterface : public ::testing::TestWithParam<AbsentCarrier> {};

TEST_P(PadlessAbsentInterface, CostsTheBootNoTime) {
  const AbsentCarrier &c = GetParam();
  for (int waitForBmc = 0; waitForBmc <= 1; ++waitForBmc) {
    SCOPED_TRACE(waitForBmc);
    nlohmann::json healthy = nlohmann::json::parse(c.healthy);
    healthy["setup"]["waitForBmc"] = waitForBmc;
    nlohmann::json absent = healthy;
    absent.merge_patch(nlohmann::json::parse(c.absent));
    auto h = Boot(healthy, kPadlessImage);
    auto a = Boot(absent, kPadlessImage);
    const uint64_t healthyNs = h.first().entryEndNs - h.first().startNs;
    const uint64_t absentNs = a.first().entryEndNs - a.first().startNs;
    EXPECT_LE(absentNs, healthyNs + 20 * kMs);
    EXPECT_LE(a.first().endNs - a.first().startNs, h.first().endNs - h.first().startNs + 20 * kMs);
    EXPECT_NE(h.m().Transport(), nullptr) << "the healthy BMC did not start";
    EXPECT_EQ(a.m().Transport(), nullptr);
    EXPECT_TRUE(a.m().platform()->smbios.RecordsOfType(38).empty());
    EXPECT_TRUE(a.m().platform()->acpi.TablesWithSignature("SPMI").empty());
    EXPECT_NE(DsdtZeroOrOne(a.m().platform()->acpi.Dsdt(), "KCSD"), 1);
    const auto codes = a.StatusCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kInterfaceAbsentCode), c.judged ? 1 : 0);
    if (c.judged) {
      EXPECT_EQ(BmcStatusLogged(a), BmcStatusHardFail);
    } else {
      EXPECT_TRUE(codes.empty());
      EXPECT_EQ(a.m().firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid), nullptr);
    }
    const auto healthyCodes = h.StatusCodes();
    EXPECT_EQ(std::count(healthyCodes.begin(), healthyCodes.end(), kInterfaceAbsentCode), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Carriers, PadlessAbsentInterface,
    ::testing::Values(
        AbsentCarrier{"floatingKcs", "{}", R"({"kcs": {"present": false}})", true},
        AbsentCarrier{"nackedIpmb",
                      R"({"setup": {"bmcInterfaceType": 5},
                          "firmware": {"protocols": {"i2cMaster": true}}})",
                      R"({"kcs": {"present": false}, "i2c": {"ipmb": {"present": false}}})", true},
        AbsentCarrier{"usbWithoutTheBmcDevice",
                      R"({"setup": {"bmcInterfaceType": 6},
                          "firmware": {"protocols": {"usbIo": true}}})",
                      R"({"kcs": {"present": false}, "usb": {"present": false}})", false},
        // The USB stack's devices come after the entry point, one
        // notification each, none of them the BMC's.
        AbsentCarrier{"usbDevicesLateWithoutTheBmcDevice",
                      R"({"setup": {"bmcInterfaceType": 6},
                          "firmware": {"protocols": {"usbIo": "late"}}})",
                      R"({"kcs": {"present": false}, "usb": {"present": false,
                          "otherDevices": [{"vendorId": 2570, "productId": 257},
                                           {"vendorId": 2571, "productId": 258}]}})",
                      false}),
    [](const auto &info) { return std::string(info.param.name); });

// An I2C master that gets no acknowledgement of the BMC's address. The
// padless board confirms it with one more write and gives the interface up:
// the self-test's later attempts go nowhere near the bus. The default image
// counts every NACK as the I2C failure it is specified as, and a BMC that
// takes the request frame but never answers it is silent, not absent.
struct IpmbNackCase {
  const char *name;
  const char *image;
  const char *ipmb;  // the "i2c.ipmb" object
  size_t writes;     // request frames the master was given
  uint32_t code;     // the first status code
};
void PrintTo(const IpmbNackCase &c, std::ostream *os) { *os << c.name; }

class PadlessIpmbNack : public ::testing::TestWithParam<IpmbNackCase> {};

TEST_P(PadlessIpmbNack, WritesFailureCountAndCode) {
  const IpmbNackCase &c = GetParam();
  nlohmann::json s = nlohmann::json::parse(R"({"setup": {"bmcInterfaceType": 5},
      "firmware": {"protocols": {"i2cMaster": true}}, "kcs": {"present": false}})");
  s["i2c"]["ipmb"] = nlohmann::json::parse(c.ipmb);
  // The wait-bypass pad of the default board reads high: all five attempts.
  s["board"]["gpio"]["pads"] = {{{"pad", "0x08050016"}, {"input", 1}}};
  auto b = Boot(s, c.image);
  size_t writes = 0;
  for (const auto &master : b.m().I2cMasters()) {
    for (const sim::I2cOperationRecord &op : master->Log()) writes += op.read ? 0 : 1;
  }
  EXPECT_EQ(writes, c.writes);
  const auto codes = b.StatusCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), c.code);
  EXPECT_EQ(BmcStatusLogged(b), BmcStatusHardFail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadlessIpmbNack,
    ::testing::Values(
        // The first attempt's frame and the one that confirms the NACK.
        IpmbNackCase{"noBmc", kPadlessImage, R"({"present": false})", 2, kInterfaceAbsentCode},
        IpmbNackCase{"defaultImageNoBmc", kDefaultImage, R"({"present": false})", 5, 0x00021002},
        IpmbNackCase{"silentBmc", kPadlessImage, R"({"silent": "forever"})", 5, 0x00021002}),
    [](const auto &info) { return std::string(info.param.name); });

// A BMC whose address was acknowledged and that stops answering it later
// (its own reset, say) is not taken for an absent one: each request fails
// with the master's status and counts as an I2C failure, as specified.
TEST(PadlessBoard, AnIpmbBmcThatHadAnsweredIsNotGivenUpAtItsFirstNack) {
  bool checked = false;
  auto b =
      Boot(nlohmann::json::parse(R"({"setup": {"bmcInterfaceType": 5},
                    "firmware": {"protocols": {"i2cMaster": true}}})"),
           kPadlessImage, [&](sim::Machine &m) {
             m.afterEntry = [&](sim::Machine &machine) {
               IpmiTransport *transport = machine.Transport();
               ASSERT_NE(transport, nullptr) << "the BMC did not start";
               checked = true;
               IpmbContext &ipmb = InstanceFromTransport(transport)->Area.Ipmb;
               const uint8_t before = ipmb.FailureCount;
               machine.ipmb.SetPresent(false);
               for (uint8_t i = 1; i <= 3; ++i) {
                 uint8_t response[16] = {};
                 uint8_t size = sizeof(response);
                 EXPECT_EQ(transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetDeviceId,
                                                  nullptr, 0, response, &size),
                           EFI_NO_RESPONSE);
                 EXPECT_EQ(ipmb.FailureCount, before + i);
               }
               machine.ipmb.SetPresent(true);
               uint8_t response[16] = {};
               uint8_t size = sizeof(response);
               EXPECT_EQ(transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetDeviceId,
                                                nullptr, 0, response, &size),
                         EFI_SUCCESS);
             };
           });
  EXPECT_TRUE(checked);
}

// The default image keeps the specified waits on the same floating bus: it
// waits on it as on a busy BMC, and reports no absence.
TEST(PadlessBoard, TheDefaultImageWaitsOnAFloatingKcsBus) {
  auto b = Boot(nlohmann::json{{"kcs", {{"present", false}}}}, kDefaultImage);
  EXPECT_GE(b.first().entryEndNs - b.first().startNs, 5 * kSecond);
  const auto codes = b.StatusCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kInterfaceAbsentCode), 0);
}

// A BMC that goes away after it answered the self-test (its KCS reads 0xFF
// from then on), perhaps for its own reset: every later request fails at
// once with EFI_NO_RESPONSE, without counting against the interface; once it
// is back, the next look (a second at most after the last) finds it and
// requests succeed again.
struct Vanishing {
  const char *name;
  int64_t backAfterMs;  // negative: never back
};
void PrintTo(const Vanishing &c, std::ostream *os) { *os << c.name; }

class PadlessVanishingBmc : public ::testing::TestWithParam<Vanishing> {};

TEST_P(PadlessVanishingBmc, RequestsFailAtOnceUntilItIsBack) {
  const Vanishing &c = GetParam();
  bool checked = false;
  auto b = Boot(nlohmann::json::object(), kPadlessImage, [&](sim::Machine &m) {
    m.afterEntry = [&](sim::Machine &machine) {
      IpmiTransport *transport = machine.Transport();
      ASSERT_NE(transport, nullptr) << "the BMC did not start";
      checked = true;
      auto send = [&]() {
        uint8_t response[16] = {};
        uint8_t size = sizeof(response);
        return transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetDeviceId, nullptr, 0,
                                      response, &size);
      };
      ASSERT_EQ(send(), EFI_SUCCESS);
      // Status-register reads while the BMC is away: two for each look.
      uint64_t statusReads = 0;
      bool away = true;
      auto before = machine.board.onAccess;
      machine.board.onAccess = [&, before](const sim::BusAccess &a) {
        if (away && a.space == sim::BusSpace::Io && !a.write &&
            a.address == kBoard.KcsStatusCommandPort) {
          statusReads += a.repeat;
        }
        if (before) before(a);
      };
      machine.kcs.SetPresent(false);
      sim::VirtualClock &clock = machine.board.Clock();
      const uint64_t gone = clock.NowNs();
      bool back = false;
      for (int i = 0; i < 12; ++i) {
        const uint64_t sinceMs = (clock.NowNs() - gone) / kMs;
        if (c.backAfterMs >= 0 && !back && sinceMs >= static_cast<uint64_t>(c.backAfterMs)) {
          machine.kcs.SetPresent(true);
          back = true;
          away = false;
        }
        const uint64_t start = clock.NowNs();
        const EFI_STATUS status = send();
        const uint64_t took = clock.NowNs() - start;
        if (back && sinceMs >= static_cast<uint64_t>(c.backAfterMs) + 1000) {
          EXPECT_EQ(status, EFI_SUCCESS) << i;
        } else if (!back) {
          EXPECT_EQ(status, EFI_NO_RESPONSE) << i;
          EXPECT_LT(took, 1 * kMs) << i;
        }
        clock.AdvanceNs(500 * kMs);
      }
      if (c.backAfterMs >= 0) {
        EXPECT_EQ(send(), EFI_SUCCESS);
      }
      // Requests every half second: the interface is looked at on every
      // other one, not on each (the first look is the one that found it gone).
      const uint64_t awayMs = c.backAfterMs >= 0 ? static_cast<uint64_t>(c.backAfterMs) : 6000;
      EXPECT_LE(statusReads, 2 * (awayMs / 1000 + 1));
      EXPECT_GE(statusReads, 2 * (awayMs / 1000));
      machine.board.onAccess = before;
      EXPECT_EQ(InstanceFromTransport(transport)->Area.Kcs->FailureCount, 0u);
    };
  });
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadlessVanishingBmc,
                         ::testing::Values(Vanishing{"goneForGood", -1},
                                           Vanishing{"backAfter3s", 3000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A BMC that goes away in the middle of a request (its KCS reads 0xFF from
// a status poll on) after it had answered: the request ends at once with
// EFI_NO_RESPONSE, in whichever phase the BMC left, not with EFI_TIMEOUT
// after a 5-second wait, and the next one is refused at once. The request is
// Get System Interface Capabilities (a 3-byte image: NetFn/LUN, command, one
// data byte); the BMC leaves at the first status read after the n-th write
// to a KCS register: 1 WRITE_START, 2 and 3 the bytes before WRITE_END,
// 4 WRITE_END, 5 the last byte, 6 and on the READ codes of the read phase.
struct MidTransfer {
  const char *name;
  int afterWrite;  // 0: the BMC stays
};
void PrintTo(const MidTransfer &c, std::ostream *os) { *os << c.name; }

class PadlessBmcGoneMidTransfer : public ::testing::TestWithParam<MidTransfer> {};

TEST_P(PadlessBmcGoneMidTransfer, TheRequestEndsAtOnce) {
  const MidTransfer &c = GetParam();
  bool checked = false;
  auto b = Boot(nlohmann::json::object(), kPadlessImage, [&](sim::Machine &m) {
    m.afterEntry = [&](sim::Machine &machine) {
      IpmiTransport *transport = machine.Transport();
      ASSERT_NE(transport, nullptr) << "the BMC did not start";
      checked = true;
      auto send = [&]() {
        uint8_t request = 0x01;  // the KCS system interface
        uint8_t response[16] = {};
        uint8_t size = sizeof(response);
        return transport->SendCommand(transport, kNetFnApp, 0,
                                      IpmiApp::kGetSystemInterfaceCapabilities, &request, 1,
                                      response, &size);
      };
      sim::VirtualClock &clock = machine.board.Clock();
      int writes = 0;
      bool gone = false;
      uint64_t goneNs = 0;
      auto before = machine.board.onAccess;
      machine.board.onAccess = [&, before](const sim::BusAccess &a) {
        if (before) before(a);
        if (a.space != sim::BusSpace::Io) return;
        const bool kcsPort =
            a.address == kBoard.KcsDataPort || a.address == kBoard.KcsStatusCommandPort;
        if (kcsPort && a.write) ++writes;
        // On a read the device has answered already: it may go now.
        if (!gone && c.afterWrite != 0 && writes >= c.afterWrite && !a.write &&
            a.address == kBoard.KcsStatusCommandPort) {
          gone = true;
          goneNs = clock.NowNs();
          machine.kcs.SetPresent(false);
        }
      };
      const EFI_STATUS status = send();
      EXPECT_EQ(gone, c.afterWrite != 0) << "the request ended before that write";
      if (c.afterWrite == 0) {
        EXPECT_EQ(status, EFI_SUCCESS);
      } else {
        EXPECT_EQ(status, EFI_NO_RESPONSE);
        // The next status poll finds it gone: one pause of the board's poll
        // schedule (1.5 ms) and the read that confirms it.
        EXPECT_LT(clock.NowNs() - goneNs, 2 * kMs) << "the request went on after the BMC left";
        const uint64_t again = clock.NowNs();
        EXPECT_EQ(send(), EFI_NO_RESPONSE);
        EXPECT_LT(clock.NowNs() - again, 1 * kMs);
      }
      machine.board.onAccess = before;
      EXPECT_EQ(InstanceFromTransport(transport)->Area.Kcs->FailureCount, 0u);
    };
  });
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Phases, PadlessBmcGoneMidTransfer,
                         ::testing::Values(MidTransfer{"stays", 0}, MidTransfer{"writeStart", 1},
                                           MidTransfer{"firstByte", 2},
                                           MidTransfer{"middleByte", 3}, MidTransfer{"writeEnd", 4},
                                           MidTransfer{"lastByte", 5}, MidTransfer{"readPhase", 7}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
