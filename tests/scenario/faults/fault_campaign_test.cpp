// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault campaign: whole boots of the driver image on the simulated
// machine, one for every fault the board, the BMC, the carriers and the
// firmware models offer. Every boot must
//   - end (entry point returned, timeline run) within the virtual-time
//     bound of its fault class,
//   - break no firmware rule (no violation during the boot or the unload),
//   - leave no pool behind: after a failed entry nothing at all; after a
//     successful one only the blocks the driver keeps by design (below),
//   - and show the failure where it belongs: the entry status, the status
//     codes, the self-test log, the installed protocols, the variables.
// Buffers written out of bounds are AddressSanitizer's to find: the driver
// image is built with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board_profile.h"
#include "housekeeping/cmos_clear.h"
#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "interfaces/kcs_regs.h"
#include "sim/board/pm_timer.h"
#include "sim/machine/machine.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using ::testing::ElementsAreArray;

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kSecond = 1000 * kMs;

constexpr uint32_t kActivityPad = 0x080B0013;

// One KCS wait: WaitCount pauses of PollDelay microseconds.
constexpr uint64_t kKcsWaitNs = uint64_t{kKcsWaitCount} * kKcsPollDelay * 1000;
// Transfers a KCS boot makes before it gives up on a silent BMC: Get
// System Interface Capabilities at init, then five Get Self Test Results.
constexpr uint64_t kKcsGiveUpTransfers = 1 + 5;
// Requests a USB boot makes before it gives up: the five self-test attempts
// (the capabilities request at KCS init finds USB not yet initialised).
constexpr uint64_t kUsbGiveUpRequests = 5;
// A delay overshoots by the cost of a timer read (see CoarsePmTimer) and
// the simulator's pause step: allow 10 %.
constexpr uint64_t Slack(uint64_t ns) { return ns + ns / 10; }

// The PM timer of the campaign: the same count of the virtual clock as the
// board's model, but every read costs 50 us of virtual time (a slow port
// read). A delay then takes tens of reads instead of hundreds, so that the
// minute-long waits of a silent BMC run in a fraction of a second; the
// virtual times measured are, if anything, longer than on the real timer.
class CoarsePmTimer : public sim::BusDevice {
 public:
  explicit CoarsePmTimer(sim::Machine &m) : board_(m.board) {
    board_.Unmap(&m.chipset.pmTimer);
    board_.Map(sim::BusSpace::Io, kBoard.PmTimerPort, 4, this, false);
  }
  ~CoarsePmTimer() override { board_.Unmap(this); }
  uint32_t Read(sim::BusSpace, uint64_t, uint8_t) override {
    const uint32_t count = static_cast<uint32_t>(sim::PmTimer::TicksAt(board_.Clock().NowNs()));
    board_.Clock().AdvanceNs(kReadCostNs);
    return count & 0xFFFFFF;
  }
  void Write(sim::BusSpace, uint64_t, uint8_t, uint32_t) override {}
  static constexpr uint64_t kReadCostNs = 50000;

 private:
  sim::Board &board_;
};

// What the driver keeps after a successful entry, by design: the instance
// and the back-end contexts with their buffers in runtime memory (the
// transport serves the operating system), the settings protocol block, and
// the self-test record in boot-services memory. Nothing else, and none of
// them twice. A protocol interface is kept only while it is installed: one
// whose installation failed must have been freed.
struct KeptBlock {
  const char *what;
  EFI_MEMORY_TYPE type;
  std::vector<size_t> sizes;
  const EFI_GUID *installedAs = nullptr;  // the block is this protocol's interface
};
const std::vector<KeptBlock> &KeptByDesign() {
  static const std::vector<KeptBlock> kept = {
      {"IpmiInstance", EfiRuntimeServicesData, {sizeof(IpmiInstance)}},
      {"KcsContext", EfiRuntimeServicesData, {sizeof(KcsContext)}},
      {"KCS transfer buffer", EfiRuntimeServicesData, {kKcsInitialBufferSize, kKcsLargeBufferSize}},
      {"UsbContext", EfiRuntimeServicesData, {sizeof(UsbContext)}},
      {"USB transfer buffer", EfiRuntimeServicesData, {32768}},
      {"BmcSettingsProtocol", EfiRuntimeServicesData, {32}, &kBmcSettingsProtocolGuid},
      {"BmcSelfTestLog",
       EfiBootServicesData,
       {sizeof(BmcSelfTestLog)},
       &kBmcSelfTestLogProtocolGuid},
  };
  return kept;
}

// Every live block of the firmware, named by what the driver keeps; a
// block that is none of them is reported by its size, type and origin.
std::vector<std::string> UnexpectedBlocks(const sim::SimFirmware &fw) {
  std::vector<std::string> unexpected;
  std::map<std::string, int> seen;
  for (const sim::PoolBlock &block : fw.LiveBlocks()) {
    const KeptBlock *match = nullptr;
    for (const KeptBlock &kept : KeptByDesign()) {
      if (block.type != kept.type || std::string(block.origin) != "AllocatePool") continue;
      if (kept.installedAs != nullptr && fw.FindProtocol(*kept.installedAs) != block.address) {
        continue;
      }
      for (size_t size : kept.sizes) {
        if (size == block.size && seen[kept.what] == 0) match = &kept;
      }
      if (match != nullptr) break;
    }
    if (match != nullptr) {
      ++seen[match->what];
      continue;
    }
    unexpected.push_back(std::to_string(block.size) + " bytes of type " +
                         std::to_string(block.type) + " from " + block.origin + " (allocation " +
                         std::to_string(block.sequence) + ")");
  }
  return unexpected;
}

struct Expect {
  EFI_STATUS entry = EFI_SUCCESS;
  // BmcStatus in the self-test log; -1: no log installed.
  int bmcStatus = BmcStatusOk;
  std::vector<uint32_t> codes;  // status codes in the log, in order
  bool transport = true;        // IpmiTransport installed
  bool reset = false;           // the boot ends in a ResetSystem
  bool reported = true;         // the codes reach the status-code protocol too
};

struct FaultCase {
  const char *name;
  const char *faultClass;
  const char *scenario;  // scenario JSON
  uint64_t boundNs;      // virtual time from the image start to the end of the timeline
  Expect expect;
  // Firmware and board faults, set once the platform protocols are
  // installed, right before the driver image starts (Machine::beforeEntry).
  std::function<void(sim::Machine &)> firmware;
  // Effects particular to the fault.
  std::function<void(sim::Machine &, const sim::BootOutcome &)> check;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.faultClass << "/" << c.name; }

size_t Requests(sim::Machine &m, uint8_t netFn, uint8_t command) {
  size_t n = 0;
  for (const auto &x : m.bmc.Log()) n += x.request.netFn == netFn && x.request.command == command;
  return n;
}

std::vector<uint32_t> StatusCodes(sim::Machine &m) {
  std::vector<uint32_t> codes;
  for (const auto &r : m.platform()->statusCodes.Reports()) codes.push_back(r.value);
  return codes;
}

const BmcSelfTestLog *Log(sim::Machine &m) {
  return static_cast<const BmcSelfTestLog *>(
      m.firmware()->FindProtocol(kBmcSelfTestLogProtocolGuid));
}

// The checks every boot of the campaign passes.
void CheckBoot(sim::Machine &m, const sim::BootOutcome &o, const FaultCase &c) {
  EXPECT_TRUE(o.violations.empty()) << ::testing::PrintToString(o.violations);
  EXPECT_TRUE(o.unloadViolations.empty()) << ::testing::PrintToString(o.unloadViolations);
  const uint64_t took = o.endNs - o.startNs;
  EXPECT_LE(took, c.boundNs) << "the boot took " << took / kMs << " ms of virtual time";
  ::testing::Test::RecordProperty("virtual_ms", std::to_string(took / kMs));
  std::printf("[ campaign ] %s/%s: %.3f s of virtual time (bound %.3f s)\n", c.faultClass, c.name,
              static_cast<double>(took) / kSecond, static_cast<double>(c.boundNs) / kSecond);
  if (c.expect.reset) {
    EXPECT_TRUE(o.reset.has_value());
    return;
  }
  EXPECT_FALSE(o.reset.has_value()) << "reset during " << o.resetDuring;
  ASSERT_TRUE(o.entryReturned);
  EXPECT_EQ(o.entryStatus, c.expect.entry) << sim::StatusName(o.entryStatus);
  if (EfiError(o.entryStatus)) {
    // The image is gone: so is everything it allocated.
    for (const sim::PoolBlock &block : m.firmware()->LiveBlocks()) {
      ADD_FAILURE() << "left behind by a failed entry: " << block.size << " bytes (allocation "
                    << block.sequence << ", " << block.origin << ")";
    }
    EXPECT_EQ(m.DriverHandle(), nullptr);
    return;
  }
  EXPECT_THAT(UnexpectedBlocks(*m.firmware()), ::testing::IsEmpty());

  const BmcSelfTestLog *log = Log(m);
  if (c.expect.bmcStatus < 0) {
    EXPECT_EQ(log, nullptr);
  } else if (log == nullptr) {
    ADD_FAILURE() << "no BmcSelfTestLog installed";
  } else {
    EXPECT_EQ(log->BmcStatus, static_cast<uint32_t>(c.expect.bmcStatus));
    EXPECT_THAT(
        std::vector<uint32_t>(log->SelfTestCodes, log->SelfTestCodes + log->SelfTestCodesCount),
        ElementsAreArray(c.expect.codes));
  }
  if (c.expect.reported) {
    EXPECT_THAT(StatusCodes(m), ElementsAreArray(c.expect.codes));
  } else {
    EXPECT_THAT(StatusCodes(m), ::testing::IsEmpty());
  }
  EXPECT_EQ(m.Transport() != nullptr, c.expect.transport);
}

class FaultCampaign : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultCampaign, BootEndsInBoundsLeavesNothingAndReportsTheFault) {
  const FaultCase &c = GetParam();
  sim::Machine m(nlohmann::json::parse(c.scenario));
  CoarsePmTimer timer(m);
  if (c.firmware) m.beforeEntry = c.firmware;
  const std::vector<sim::BootOutcome> outcomes = m.Run();
  ASSERT_EQ(outcomes.size(), 1u);
  CheckBoot(m, outcomes[0], c);
  if (c.check) c.check(m, outcomes[0]);
}

// --- the table -------------------------------------------------------------

constexpr uint32_t kNoAnswer = 0x00021002;
constexpr uint32_t kHardFail = 0x00021000;

// A BMC the driver gives up on: hard fail after five attempts.
const Expect kGivenUp = {EFI_SUCCESS, BmcStatusHardFail, {kNoAnswer, kHardFail}, false, false};
// A healthy outcome.
const Expect kHealthy = {};

// Bounds per fault class (virtual time of the whole boot).
// A healthy boot with a fast BMC takes well under a second; every class
// that adds no wait of its own gets that bound.
constexpr uint64_t kQuickBound = 2 * kSecond;
// A silent or stuck KCS BMC: each of the six transfers may spend two
// waits (IBF clear, then OBF set) before it fails.
constexpr uint64_t kKcsTimeoutBound = Slack(kKcsGiveUpTransfers * 2 * kKcsWaitNs) + kQuickBound;

// Selected interface not ready: the entry succeeds and waits; nothing started.
const Expect kWaiting = {EFI_SUCCESS, -1, {}, false, false};
// A soft-failed BMC (result 0x57, bit 0) whose codes reach only the log.
const Expect kSoftFailUnreported = {
    EFI_SUCCESS, BmcStatusSoftFail, {0x0002100A, 0x00021001}, true, false, false};
const Expect kReset = {EFI_SUCCESS, BmcStatusOk, {}, true, true};
// Started without a log (its installation failed; the record is freed).
const Expect kHealthyNoLog = {EFI_SUCCESS, -1, {}, true, false};
// The transport could not be installed: the entry fails and unloads.
const Expect kEntryFails = {EFI_OUT_OF_RESOURCES, -1, {}, false, false};

const char *const kLockedPad =
    R"({"board": {"gpio": {"pads": [{"pad": "0x080B0013", "configLock": true, "txLock": true}]}}})";
const char *const kIpmb =
    R"({"setup": {"bmcInterfaceType": 5}, "firmware": {"protocols": {"i2cMaster": true}}})";
const char *const kUsb =
    R"({"setup": {"bmcInterfaceType": 6}, "firmware": {"protocols": {"usbIo": true}}})";
const char *const kCmosLeft =
    R"({"firmware": {"variables": [{"name": "IpmiCmosClear", "guid": "675B8766-7F03-4181-9BE1-73BC45DFF799", "attributes": 3, "data": [1]}]}})";

// Scenario texts built once and kept for the life of the test program.
const char *Keep(std::string text) {
  static std::vector<std::unique_ptr<std::string>> texts;
  texts.push_back(std::make_unique<std::string>(std::move(text)));
  return texts.back()->c_str();
}
const char *kIpmbWith(const char *i2c) {
  return Keep(
      std::string(
          R"({"setup": {"bmcInterfaceType": 5}, "firmware": {"protocols": {"i2cMaster": true}}, "i2c": {)") +
      i2c + "}}");
}
const char *kUsbWith(const char *usb) {
  return Keep(
      std::string(
          R"({"setup": {"bmcInterfaceType": 6}, "firmware": {"protocols": {"usbIo": true}}, "usb": {)") +
      usb + "}}");
}

// The sideband bridge's faults, set on the board before the boot.
std::function<void(sim::Machine &)> P2sb(const char *config) {
  const nlohmann::json json = nlohmann::json::parse(config);
  return [json](sim::Machine &m) { m.chipset.p2sb.Configure(json); };
}

// The nth call of a boot service fails (from then on when always is set).
std::function<void(sim::Machine &)> Fail(const char *service, uint64_t nth, bool always = false) {
  return [service, nth, always](sim::Machine &m) {
    m.firmware()->FailService(service, EFI_OUT_OF_RESOURCES, nth, always);
  };
}

// The command-activity pad is locked again after every request, and the
// driver went through the bridge to unlock it (messages polled at least
// statusReads times in all).
auto PadStaysLocked(uint64_t statusReads) {
  return [statusReads](sim::Machine &m, const sim::BootOutcome &) {
    EXPECT_TRUE(m.chipset.gpio.ConfigLocked(kActivityPad));
    EXPECT_TRUE(m.chipset.gpio.TxLocked(kActivityPad));
    EXPECT_FALSE(m.chipset.p2sb.Messages().empty());
    EXPECT_GE(m.chipset.p2sb.StatusReads(), statusReads);
  };
}

// Without a bridge nothing can be unlocked: the pad stays as it was.
void PadLockedWithoutBridge(sim::Machine &m, const sim::BootOutcome &) {
  EXPECT_TRUE(m.chipset.gpio.ConfigLocked(kActivityPad));
  EXPECT_TRUE(m.chipset.gpio.TxLocked(kActivityPad));
  EXPECT_TRUE(m.chipset.p2sb.Messages().empty());
}

void CmosVariableKept(sim::Machine &m, const sim::BootOutcome &) {
  EXPECT_TRUE(m.firmware()->FindVariable(kIpmiCmosClearName, kIpmiCmosClearGuid).has_value());
}

auto Carrier(const char *carrier) {
  return [carrier](sim::Machine &m, const sim::BootOutcome &) {
    ASSERT_FALSE(m.bmc.Log().empty());
    for (const auto &x : m.bmc.Log()) EXPECT_EQ(x.carrier, carrier);
  };
}

auto Sent(uint8_t netFn, uint8_t command, size_t n) {
  return [netFn, command, n](sim::Machine &m, const sim::BootOutcome &) {
    EXPECT_EQ(Requests(m, netFn, command), n);
  };
}

auto SelfTests(size_t n) {
  return [n](sim::Machine &m, const sim::BootOutcome &) {
    EXPECT_EQ(Requests(m, kNetFnApp, IpmiApp::kGetSelfTestResults), n);
  };
}

const FaultCase kCases[] = {
    // A reference: what a healthy boot keeps and how long it takes.
    {"healthy", "none", "{}", kQuickBound, kHealthy, nullptr, SelfTests(1)},

    // --- KCS -----------------------------------------------------------------
    {"neverAnswers", "kcs-timeout", R"({"kcs": {"faults": [{"kind": "no-answer"}]}})",
     kKcsTimeoutBound, kGivenUp, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &o) {
       EXPECT_EQ(Requests(m, kNetFnApp, IpmiApp::kGetSelfTestResults), 5u);
       // Each give-up costs at least one full wait.
       EXPECT_GE(o.endNs - o.startNs, kKcsGiveUpTransfers * kKcsWaitNs);
     }},
    {"ibfStuck", "kcs-timeout", R"({"kcs": {"faults": [{"kind": "ibf-stuck", "atByte": 1}]}})",
     kKcsTimeoutBound, kGivenUp, nullptr, nullptr},
    {"ibfStuckOnWriteStart", "kcs-timeout",
     R"({"kcs": {"faults": [{"kind": "ibf-stuck", "atByte": 0}]}})", kKcsTimeoutBound, kGivenUp,
     nullptr, nullptr},
    {"absent", "kcs-timeout", R"({"kcs": {"present": false}})", kKcsTimeoutBound, kGivenUp, nullptr,
     nullptr},
    // OBF that never clears does not confuse the read phase: each byte the
    // BMC places is still read once and the final IDLE ends the response.
    {"obfStuck", "kcs-protocol", R"({"kcs": {"faults": [{"kind": "obf-stuck"}]}})", kQuickBound,
     kHealthy, nullptr, SelfTests(1)},
    {"errorStateForever", "kcs-protocol",
     R"({"kcs": {"faults": [{"kind": "error-state", "recover": false}]}})", kQuickBound, kGivenUp,
     nullptr, SelfTests(0)},
    {"errorStateRecovers", "kcs-protocol", R"({"kcs": {"faults": [{"kind": "error-state"}]}})",
     kQuickBound, kGivenUp, nullptr, nullptr},
    {"abortedOnce", "kcs-protocol",
     R"({"kcs": {"faults": [{"kind": "unexpected-state", "atByte": 1, "state": "idle", "times": 1}]}})",
     kQuickBound, kHealthy, nullptr, SelfTests(1)},
    {"abortedInSelfTest", "kcs-protocol",
     R"({"kcs": {"faults": [{"kind": "unexpected-state", "atByte": 3, "state": "error", "skip": 1, "times": 2}]}})",
     kQuickBound, kHealthy, nullptr, SelfTests(3)},
    {"idleAfterHeader", "kcs-protocol",
     R"({"kcs": {"faults": [{"kind": "idle-after", "bytes": 2}]}})", kQuickBound, kGivenUp, nullptr,
     SelfTests(5)},
    {"extraBytes", "kcs-protocol",
     R"({"kcs": {"faults": [{"kind": "extra-bytes", "bytes": 300}]}})",
     // Each of the six answers (capabilities, five self-tests) is read to
     // its end: a PollDelay pause or two for each byte dropped.
     kQuickBound + Slack(6 * 300 * 2 * uint64_t{kKcsPollDelay} * 1000), kGivenUp, nullptr,
     SelfTests(5)},
    {"silentTwiceThenHealthy", "kcs-timeout",
     R"({"kcs": {"faults": [{"kind": "no-answer", "times": 2}]}})",
     Slack(2 * 2 * kKcsWaitNs) + kQuickBound, kHealthy, nullptr, SelfTests(2)},
    // A BMC that needs 4 s for every answer is slow but inside the 5 s
    // wait: each request costs its latency, nothing fails.
    {"slowButInTime", "kcs-slow", R"({"kcs": {"responseLatencyUs": 4000000}})", 90 * kSecond,
     kHealthy, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &o) {
       EXPECT_EQ(Requests(m, kNetFnApp, IpmiApp::kGetSelfTestResults), 1u);
       const uint64_t requests = m.bmc.Log().size();
       EXPECT_LE(o.endNs - o.startNs, requests * (4 * kSecond + 100 * kMs) + kQuickBound);
     }},
    // One that needs 6 s is a silent one.
    {"tooSlow", "kcs-timeout", R"({"kcs": {"responseLatencyUs": 6000000}})", kKcsTimeoutBound,
     kGivenUp, nullptr, SelfTests(5)},

    // --- sideband bridge (the command-activity pad locked) ---------------------
    {"lockedPad", "sideband", kLockedPad, kQuickBound, kHealthy, nullptr, PadStaysLocked(1)},
    {"busyBefore", "sideband", kLockedPad, kQuickBound, kHealthy,
     P2sb(R"({"busyReadsBefore": 2000})"), PadStaysLocked(2000)},
    {"busyAfter", "sideband", kLockedPad, kQuickBound, kHealthy,
     P2sb(R"({"busyReadsAfter": 2000})"), PadStaysLocked(2000)},
    {"completion1", "sideband", kLockedPad, kQuickBound, kHealthy,
     P2sb(R"({"completionStatus": 1})"), PadStaysLocked(1)},
    {"completion2", "sideband", kLockedPad, kQuickBound, kHealthy,
     P2sb(R"({"completionStatus": 2})"), PadStaysLocked(1)},
    {"completion3", "sideband", kLockedPad, kQuickBound, kHealthy,
     P2sb(R"({"completionStatus": 3})"), PadStaysLocked(1)},
    {"absentBridge", "sideband", kLockedPad, kQuickBound, kHealthy, P2sb(R"({"present": false})"),
     PadLockedWithoutBridge},

    // --- IPMB over I2C ----------------------------------------------------------
    {"healthy", "i2c", kIpmb, kQuickBound, kHealthy, nullptr, Carrier("ipmb")},
    {"writeFails", "i2c", kIpmbWith(R"("master": {"failWrite": {"times": "forever"}})"),
     kQuickBound, kGivenUp, nullptr, nullptr},
    {"readFails", "i2c",
     kIpmbWith(R"("master": {"failRead": {"status": "EFI_NO_RESPONSE", "times": "forever"}})"),
     kQuickBound, kGivenUp, nullptr, nullptr},
    {"readFailsOnce", "i2c", kIpmbWith(R"("master": {"failRead": {"times": 1}})"), kQuickBound,
     kHealthy, nullptr, nullptr},
    {"silentBmc", "i2c", kIpmbWith(R"("ipmb": {"silent": "forever"})"), kQuickBound, kGivenUp,
     nullptr, nullptr},
    {"headerChecksum", "i2c", kIpmbWith(R"("ipmb": {"headerChecksumError": "forever"})"),
     kQuickBound, kGivenUp, nullptr, nullptr},
    {"dataChecksum", "i2c", kIpmbWith(R"("ipmb": {"dataChecksumError": "forever"})"), kQuickBound,
     kGivenUp, nullptr, nullptr},
    {"shortFrame", "i2c", kIpmbWith(R"("ipmb": {"shortFrame": {"length": 7, "times": "forever"}})"),
     kQuickBound, kGivenUp, nullptr, nullptr},
    {"lengthReportedWrong", "i2c", kIpmbWith(R"("master": {"readLength": 300})"), kQuickBound,
     kGivenUp, nullptr, nullptr},
    {"masterAbsent", "i2c", R"({"setup": {"bmcInterfaceType": 5}})", kQuickBound, kWaiting, nullptr,
     nullptr},
    {"masterLate", "i2c",
     R"({"setup": {"bmcInterfaceType": 5}, "firmware": {"protocols": {"i2cMaster": "late"}}})",
     kQuickBound, kHealthy, nullptr, Carrier("ipmb")},

    // --- USB ----------------------------------------------------------------------
    {"healthy", "usb", kUsb, kQuickBound, kHealthy, nullptr, Carrier("usb")},
    {"busyForever", "usb", kUsbWith(R"("function": {"busyPolls": "forever"})"),
     Slack(kUsbGiveUpRequests * 2000 * kMs) + kQuickBound, kGivenUp, nullptr, SelfTests(5)},
    {"commandWrapperFails", "usb", kUsbWith(R"("function": {"cbwFail": "forever"})"), kQuickBound,
     kGivenUp, nullptr, nullptr},
    {"statusStallOnce", "usb", kUsbWith(R"("function": {"cswStall": 1})"), kQuickBound, kHealthy,
     nullptr, nullptr},
    {"statusStallAlways", "usb", kUsbWith(R"("function": {"cswStall": "forever"})"), kQuickBound,
     kGivenUp, nullptr, nullptr},
    {"statusWrongTag", "usb",
     kUsbWith(R"("function": {"cswTag": {"value": 0, "times": "forever"}})"), kQuickBound, kGivenUp,
     nullptr, nullptr},
    {"headerStatus3", "usb", kUsbWith(R"("function": {"status": 3})"), kQuickBound, kGivenUp,
     nullptr, nullptr},
    {"emptyPackets", "usb", kUsbWith(R"("function": {"emptyPackets": "forever"})"), kQuickBound,
     kGivenUp, nullptr, nullptr},
    {"descriptorFails", "usb",
     kUsbWith(R"("device": {"failDeviceDescriptor": "EFI_DEVICE_ERROR"})"), kQuickBound, kWaiting,
     nullptr, nullptr},
    {"usbIoAbsent", "usb", R"({"setup": {"bmcInterfaceType": 6}})", kQuickBound, kWaiting, nullptr,
     nullptr},
    {"usbIoLate", "usb",
     R"({"setup": {"bmcInterfaceType": 6}, "firmware": {"protocols": {"usbIo": "late"}}})",
     kQuickBound, kHealthy, nullptr, Carrier("usb")},

    // --- platform protocols missing or late -----------------------------------------
    {"pcdAbsent", "protocols", R"({"firmware": {"protocols": {"pcd": false}}})", kQuickBound,
     kHealthy, nullptr, nullptr},
    {"statusCodeAbsent", "protocols",
     R"({"firmware": {"protocols": {"statusCode": false}}, "bmc": {"app": {"selfTest": {"result": "0x57", "detail": "0x01"}}}})",
     kQuickBound, kSoftFailUnreported, nullptr, nullptr},
    {"statusCodeLate", "protocols",
     R"({"firmware": {"protocols": {"statusCode": "late"}}, "bmc": {"app": {"selfTest": {"result": "0x57", "detail": "0x01"}}}})",
     kQuickBound, kSoftFailUnreported, nullptr, nullptr},
    {"postMessageAbsent", "protocols",
     R"({"setup": {"waitForBmc": 1}, "firmware": {"protocols": {"postMessage": false}},
         "board": {"gpio": {"pads": [{"pad": "0x080F0002", "input": 1, "inputSchedule": [{"atMs": 2500, "level": 0}]}]}}})",
     4 * kSecond + kQuickBound, kHealthy, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &) {
       EXPECT_EQ(m.chipset.postCodes.Codes().size(), 4u);
     }},
    {"rtcAbsent", "protocols", R"({"firmware": {"protocols": {"rtc": false}}})", kQuickBound,
     kHealthy, nullptr, Sent(kNetFnStorage, IpmiStorage::kGetSelTime, 0)},
    {"rtcLate", "protocols", R"({"firmware": {"protocols": {"rtc": "late"}}})", kQuickBound,
     kHealthy, nullptr, Sent(kNetFnStorage, IpmiStorage::kGetSelTime, 1)},
    {"smbiosAbsent", "protocols", R"({"firmware": {"protocols": {"smbios": false}}})", kQuickBound,
     kHealthy, nullptr, Sent(kNetFnApp, IpmiApp::kSetSystemInfoParameters, 0)},
    {"smbiosLate", "protocols", R"({"firmware": {"protocols": {"smbios": "late"}}})", kQuickBound,
     kHealthy, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &) {
       EXPECT_EQ(m.platform()->smbios.RecordsOfType(38).size(), 1u);
       EXPECT_GT(Requests(m, kNetFnApp, IpmiApp::kSetSystemInfoParameters), 0u);
     }},
    {"acpiTableAbsent", "protocols", R"({"firmware": {"protocols": {"acpiTable": false}}})",
     kQuickBound, kHealthy, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &) {
       EXPECT_TRUE(m.platform()->acpi.InstalledTables().empty());
     }},
    {"acpiSdtAbsent", "protocols", R"({"firmware": {"protocols": {"acpiSdt": false}}})",
     kQuickBound, kHealthy, nullptr, nullptr},
    {"resetAbsent", "protocols",
     R"({"firmware": {"protocols": {"reset": false}}, "bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}}})",
     kQuickBound, kHealthy, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &) {
       // Recorded and acknowledged; the reset waits for its protocol.
       EXPECT_TRUE(m.firmware()->FindVariable(kIpmiCmosClearName, kIpmiCmosClearGuid).has_value());
       EXPECT_EQ(Requests(m, kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 1u);
     }},

    // --- variables ------------------------------------------------------------------
    {"setupUnreadable", "variables", "{}", kQuickBound, kHealthy,
     [](sim::Machine &m) {
       m.firmware()->FailGetVariable(kServerSetupName, EFI_DEVICE_ERROR, true);
     },
     nullptr},
    {"setupTooLarge", "variables", R"({"setup": {"size": 1000}})", kQuickBound, kHealthy, nullptr,
     nullptr},
    {"setupTruncated", "variables", R"({"setup": {"size": 10}})", kQuickBound, kWaiting, nullptr,
     nullptr},
    {"cmosRequestNotRecorded", "variables",
     R"({"bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}}})", kQuickBound, kHealthy,
     [](sim::Machine &m) {
       m.firmware()->FailSetVariable(kIpmiCmosClearName, EFI_WRITE_PROTECTED, true);
     },
     [](sim::Machine &m, const sim::BootOutcome &) {
       // Not recorded: neither acknowledged nor followed by a reset.
       EXPECT_EQ(Requests(m, kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 0u);
     }},
    {"cmosRequestResets", "variables",
     R"({"bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}}})", kQuickBound, kReset, nullptr,
     [](sim::Machine &m, const sim::BootOutcome &) {
       EXPECT_TRUE(m.firmware()->FindVariable(kIpmiCmosClearName, kIpmiCmosClearGuid).has_value());
       EXPECT_EQ(Requests(m, kNetFnChassis, IpmiChassis::kSetSystemBootOptions), 1u);
     }},
    {"cmosLeftUnreadable", "variables", kCmosLeft, kQuickBound, kHealthy,
     [](sim::Machine &m) {
       m.firmware()->FailGetVariable(kIpmiCmosClearName, EFI_DEVICE_ERROR, true);
     },
     CmosVariableKept},
    {"cmosLeftUndeletable", "variables", kCmosLeft, kQuickBound, kHealthy,
     [](sim::Machine &m) {
       m.firmware()->FailSetVariable(kIpmiCmosClearName, EFI_WRITE_PROTECTED, true);
     },
     CmosVariableKept},

    // --- other boot services ------------------------------------------------------
    {"logInstallFails", "services", "{}", kQuickBound, kHealthyNoLog,
     Fail("InstallProtocolInterface", 1), nullptr},
    {"transportInstallFails", "services", "{}", kQuickBound, kEntryFails,
     Fail("InstallProtocolInterface", 2), nullptr},
    {"settingsInstallFails", "services", "{}", kQuickBound, kHealthy,
     Fail("InstallProtocolInterface", 3), nullptr},
    {"eventsFail", "services", "{}", kQuickBound, kEntryFails, Fail("CreateEventEx", 1, true),
     nullptr},
    {"notifyRegistrationFails", "services", "{}", kQuickBound, kHealthy,
     Fail("RegisterProtocolNotify", 1, true), nullptr},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultCampaign, ::testing::ValuesIn(kCases), [](const auto &info) {
  std::string name = std::string(info.param.faultClass) + "_" + info.param.name;
  for (char &ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
});

// --- pool allocation failing at the Nth call --------------------------------
//
// A reference boot counts the AllocatePool calls the driver makes; then one
// boot per N in 1..count (and one past it) makes exactly the Nth call fail.
// Each must end in bounds with no rule broken, leave nothing behind when
// the entry fails (which it then does with EFI_OUT_OF_RESOURCES or the
// status of the step that could not go on), and keep only the blocks by
// design when it succeeds.

struct SweepCase {
  const char *name;
  const char *scenario;
  uint64_t minimumAllocations;  // the reference boot reaches at least these
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryAllocationOfTheBootMayFail) {
  const SweepCase &c = GetParam();
  uint64_t count = 0;
  {
    sim::Machine m(nlohmann::json::parse(c.scenario));
    CoarsePmTimer timer(m);
    uint64_t before = 0;
    m.beforeEntry = [&before](sim::Machine &machine) {
      before = machine.firmware()->AllocationCalls();
    };
    const auto outcomes = m.Run();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].entryStatus, EFI_SUCCESS);
    count = m.firmware()->AllocationCalls() - before;
  }
  ASSERT_GE(count, c.minimumAllocations);
  std::map<EFI_STATUS, int> statuses;
  std::string failedEntries;
  for (uint64_t n = 1; n <= count + 1; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    sim::Machine m(nlohmann::json::parse(c.scenario));
    CoarsePmTimer timer(m);
    m.beforeEntry = [n](sim::Machine &machine) { machine.firmware()->FailAllocationAt(n); };
    const auto outcomes = m.Run();
    ASSERT_EQ(outcomes.size(), 1u);
    const sim::BootOutcome &o = outcomes[0];
    EXPECT_TRUE(o.violations.empty()) << ::testing::PrintToString(o.violations);
    EXPECT_TRUE(o.unloadViolations.empty()) << ::testing::PrintToString(o.unloadViolations);
    EXPECT_LE(o.endNs - o.startNs, kQuickBound);
    ASSERT_TRUE(o.entryReturned);
    ++statuses[o.entryStatus];
    if (EfiError(o.entryStatus)) {
      failedEntries += " " + std::to_string(n);
      EXPECT_EQ(o.entryStatus, EFI_OUT_OF_RESOURCES) << sim::StatusName(o.entryStatus);
      EXPECT_TRUE(m.firmware()->LiveBlocks().empty());
      EXPECT_EQ(m.DriverHandle(), nullptr);
    } else {
      EXPECT_THAT(UnexpectedBlocks(*m.firmware()), ::testing::IsEmpty());
    }
  }
  std::printf("[ campaign ] allocation sweep %s: %llu allocations;", c.name,
              static_cast<unsigned long long>(count));
  for (const auto &[status, boots] : statuses) {
    std::printf(" %s x%d", sim::StatusName(status).c_str(), boots);
  }
  std::printf("; the entry fails when allocation%s fails\n", failedEntries.c_str());
  // The first allocation is the instance: without it the driver cannot start.
  EXPECT_GT(statuses[EFI_OUT_OF_RESOURCES], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, AllocationSweep,
    ::testing::Values(
        SweepCase{"kcs", "{}", 6},
        SweepCase{
            "kcsCmosRequest",
            R"({"firmware": {"protocols": {"reset": false}}, "bmc": {"chassis": {"bootFlags": [128, 128, 0, 0, 0]}}})",
            6},
        SweepCase{"ipmb", kIpmb, 4}, SweepCase{"usb", kUsb, 6}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
