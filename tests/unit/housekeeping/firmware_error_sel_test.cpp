// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware-error SEL unit against the BMC model and the simulated
// status-code router: which codes it takes, the record it adds, the ring
// under storms, busy back-ends, and its life with the router. Linked with
// the driver as the duties-on profile builds it (the unit switched on).
#include <gmock/gmock.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <functional>

#include "base/driver_events.h"
#include "housekeeping/firmware_error_sel.h"
#include "housekeeping/sel_erase.h"
#include "include/ipmi_commands.h"
#include "sim/platform/rsc_router.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An interrupt between any two instructions: the code runs one instruction
// at a time (the x86 trap flag) and, before its n-th instruction, the
// interruption runs once, as an interrupt there would run it. The stepping
// also ends, without an interruption, where the code reaches the
// instruction at end (when given) or calls StopStepping.
class Interruption {
 public:
  // True when the interruption ran.
  static bool At(uint64_t n, void (*body)(), void (*interruption)(), const void *end = nullptr) {
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_sigaction = &OnStep;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGTRAP, &action, &old), 0);
    interruption_ = interruption;
    end_ = reinterpret_cast<uintptr_t>(end);
    left_ = n;
    ran_ = false;
    stepping_ = true;
    asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    body();
    StopStepping();
    EXPECT_EQ(sigaction(SIGTRAP, &old, nullptr), 0);
    return ran_;
  }
  static void StopStepping() {
    stepping_ = false;
    asm volatile("pushfq\n\tandq $~0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
  }

 private:
  static void OnStep(int, siginfo_t *, void *context) {
    auto &flags = static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL];
    const auto rip =
        static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
    if (!stepping_ || rip == end_) {
      stepping_ = false;
      flags &= ~0x100;
      return;
    }
    if (--left_ != 0) return;
    flags &= ~0x100;  // the rest runs at full speed
    stepping_ = false;
    ran_ = true;
    interruption_();
  }
  static inline void (*interruption_)() = nullptr;
  static inline uintptr_t end_ = 0;
  static inline volatile uint64_t left_ = 0;
  static inline volatile bool ran_ = false;
  static inline volatile bool stepping_ = false;
};

struct TypeCase {
  EFI_STATUS_CODE_TYPE type;
  bool logged;
};

TEST(FirmwareErrorFilter, TakesErrorCodesOfMajorSeverityOrWorse) {
  const TypeCase cases[] = {
      {0x80000002, true},   // major
      {0x90000002, true},   // unrecovered: has the major bit too
      {0xA0000002, true},   // uncontained: likewise
      {0x40000002, false},  // minor: the driver's own self-test codes
      {0x00000002, false},  // an error without severity
      {0xC0000002, false},  // no severity has this value
      {0x80000001, false},  // a progress code
      {0x80000003, false},  // a debug code
      {0x80000102, true},   // reserved bits 23:8 are not looked at
      {0x80000042, false},  // the type is all of bits 7:0
  };
  for (const TypeCase &c : cases) {
    EXPECT_EQ(IsFirmwareErrorForSel(c.type), c.logged) << std::hex << c.type;
  }
}

TEST(FirmwareErrorRecord, IsASystemFirmwareErrorWithTheOperationInEventData) {
  FirmwareErrorSelRecord record;
  std::memset(&record, 0xAA, sizeof(record));
  BuildFirmwareErrorSelRecord(0x0305ABCD, &record);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  EXPECT_THAT(std::vector<uint8_t>(bytes, bytes + sizeof(record)),
              ElementsAre(0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x0F, 0x01,
                          0x6F, 0xA0, 0xCD, 0xAB));
}

class FirmwareErrorSelTest : public hktest::HousekeepingTest {
 protected:
  // After ExitBootServices the unit keeps its events, and no boot service
  // could close them.
  void TearDown() override {
    if (!firmware->BootServicesExited()) WithdrawFirmwareErrorSel();
  }
  static void Report(EFI_STATUS_CODE_VALUE value, EFI_STATUS_CODE_TYPE type = 0x80000002) {
    EXPECT_EQ(OnFirmwareStatusCode(type, value, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  // Operations of the Add SEL Entry requests, in order.
  std::vector<uint32_t> SentOperations() const {
    std::vector<uint32_t> out;
    for (const auto &r : Requests(kNetFnStorage, IpmiStorage::kAddSelEntry)) {
      EXPECT_EQ(r.data.size(), 16u);
      EXPECT_EQ(r.lun, 0u);
      if (r.data.size() == 16) out.push_back(static_cast<uint32_t>(r.data[14] | (r.data[15] << 8)));
    }
    return out;
  }
  std::vector<uint32_t> Range(uint32_t first, uint32_t last) const {
    std::vector<uint32_t> out;
    for (uint32_t v = first; v <= last; ++v) out.push_back(v);
    return out;
  }
  sim::RscRouter router{*firmware};
};

// Without a flush event (the unit not started) the handler only notes.
TEST_F(FirmwareErrorSelTest, TheRingKeepsTheNewestAndCountsWhatItDropped) {
  for (uint32_t i = 0; i < 13; ++i) Report(0x100 + i);
  EXPECT_TRUE(bmc.Log().empty()) << "the handler itself never sends";
  EXPECT_EQ(FirmwareErrorsPending(), 8u);
  EXPECT_EQ(FirmwareErrorsDropped(), 5u);
  FlushFirmwareErrors();
  EXPECT_THAT(SentOperations(), ElementsAreArray(Range(0x105, 0x10C)));
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  EXPECT_EQ(FirmwareErrorsDropped(), 5u);
  // Each once: a second flush has nothing to send.
  FlushFirmwareErrors();
  EXPECT_EQ(SentOperations().size(), 8u);
  // The ring goes on where it was.
  Report(0x200);
  FlushFirmwareErrors();
  EXPECT_EQ(SentOperations().back(), 0x200u);
  EXPECT_EQ(FirmwareErrorsDropped(), 5u);
}

TEST_F(FirmwareErrorSelTest, IgnoresWhatIsNotLogged) {
  Report(1, 0x40000002);
  Report(2, 0x80000001);
  Report(3, 0x90000002);
  EXPECT_EQ(FirmwareErrorsPending(), 1u);
  FlushFirmwareErrors();
  EXPECT_THAT(SentOperations(), ElementsAre(3u));
}

// Errors that arrive while the flush is sending (an interrupt's report) go
// into the ring behind it; when they overrun it, the ones overwritten are
// dropped and none is sent twice.
TEST_F(FirmwareErrorSelTest, ReportsDuringTheFlushOverrunTheRingSafely) {
  for (uint32_t i = 0; i < 8; ++i) Report(0x100 + i);
  bool interrupted = false;
  bmc.AddOverride(
      [&](const sim::IpmiRequest &request) -> std::optional<std::optional<sim::IpmiResponse>> {
        if (request.command == IpmiStorage::kAddSelEntry && !interrupted) {
          interrupted = true;
          for (uint32_t i = 0; i < 8; ++i) Report(0x200 + i);
        }
        return std::nullopt;
      });
  FlushFirmwareErrors();
  std::vector<uint32_t> expected = {0x100};
  for (uint32_t v : Range(0x200, 0x207)) expected.push_back(v);
  EXPECT_THAT(SentOperations(), ElementsAreArray(expected));
  EXPECT_EQ(FirmwareErrorsDropped(), 7u);
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
}

TEST_F(FirmwareErrorSelTest, ABusyBackEndKeepsTheEntriesForLater) {
  KcsContext kcs{};
  kcs.Busy = 1;
  instance.Area.Kcs = &kcs;
  Report(0x11);
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(FirmwareErrorsPending(), 1u);
  kcs.Busy = 0;
  instance.Area.Ipmb.Busy = 1;
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty());
  instance.Area.Ipmb.Busy = 0;
  // A busy USB back-end holds the flush too, though the request would go to KCS.
  UsbContext usb{};
  usb.Busy = 1;
  instance.Area.Usb = &usb;
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty());
  instance.Area.Usb = nullptr;
  FlushFirmwareErrors();
  EXPECT_THAT(SentOperations(), ElementsAre(0x11u));
  instance.Area.Kcs = nullptr;
}

// A back-end that turns the request away untouched (busy) carried nothing:
// the entry stays. Any other failure consumed it.
TEST_F(FirmwareErrorSelTest, SendsEachEntryOnceWhateverTheBmcAnswered) {
  Report(0x21);
  Report(0x22);
  Report(0x23);
  bmc.AddScriptRule(
      hktest::Rule::Answer(kNetFnStorage, IpmiStorage::kAddSelEntry, 0xFF).Nth(1));  // failing code
  bmc.AddScriptRule(
      hktest::Rule::Silence(kNetFnStorage, IpmiStorage::kAddSelEntry).Nth(2));  // no answer
  FlushFirmwareErrors();
  EXPECT_THAT(SentOperations(), ElementsAre(0x21u, 0x22u, 0x23u));
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
}

// The SEL-full policy applies once per flush, before its first record.
TEST_F(FirmwareErrorSelTest, AppliesTheSelFullPolicyOnceBeforeTheRecords) {
  PutServerSetup(1);
  bmc.storage.SetOverflow(true);
  Report(0x31);
  Report(0x32);
  FlushFirmwareErrors();
  const std::vector<std::string> trace = CommandTrace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace.front(), "0a:40");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "0a:47"), trace.end()) << "the SEL was cleared";
  // The records come last, together: the policy is not applied again.
  EXPECT_THAT(std::vector<std::string>(trace.end() - 2, trace.end()),
              ElementsAre("0a:44", "0a:44"));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "0a:44"), 2);
  EXPECT_THAT(SentOperations(), ElementsAre(0x31u, 0x32u));
}

// A transport that turns the first Add SEL Entries away (by default one, as
// busy, as a back-end that is already carrying a request does) and routes
// the rest to the BMC.
class RefusingTransport {
 public:
  explicit RefusingTransport(IpmiTransport *transport, EFI_STATUS refusal = EFI_ACCESS_DENIED,
                             uint32_t refusals = 1)
      : transport_(transport) {
    routed_ = transport->SendCommand;
    refusal_ = refusal;
    refusals_ = refusals;
    transport->SendCommand = &Send;
  }
  ~RefusingTransport() { transport_->SendCommand = routed_; }

 private:
  static EFI_STATUS EFIAPI Send(IpmiTransport *This, uint8_t NetFn, uint8_t Lun, uint8_t Command,
                                uint8_t *RequestData, uint8_t RequestDataSize,
                                uint8_t *ResponseData, uint8_t *ResponseDataSize) {
    if (NetFn == kNetFnStorage && Command == IpmiStorage::kAddSelEntry && refusals_ > 0) {
      --refusals_;
      return refusal_;
    }
    return routed_(This, NetFn, Lun, Command, RequestData, RequestDataSize, ResponseData,
                   ResponseDataSize);
  }
  IpmiTransport *transport_;
  static inline IPMI_SEND_COMMAND routed_ = nullptr;
  static inline EFI_STATUS refusal_ = EFI_ACCESS_DENIED;
  static inline uint32_t refusals_ = 0;
};

TEST_F(FirmwareErrorSelTest, ARequestTurnedAwayAsBusyKeepsItsEntry) {
  Report(0x25);
  Report(0x26);
  {
    RefusingTransport refusing(&instance.Transport);
    FlushFirmwareErrors();
    EXPECT_TRUE(SentOperations().empty());
    EXPECT_EQ(FirmwareErrorsPending(), 2u) << "the flush stops at the refusal";
    FlushFirmwareErrors();
  }
  EXPECT_THAT(SentOperations(), ElementsAre(0x25u, 0x26u));
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  EXPECT_EQ(FirmwareErrorsDropped(), 0u);
}

// Once boot services are gone the IPMB and USB back-ends refuse every
// request untouched (EFI_NOT_READY), as a back-end past its failure limit
// does: a code waiting then reached no BMC, and is counted as dropped.
TEST_F(FirmwareErrorSelTest, ARequestRefusedForGoodDropsItsEntry) {
  Report(0x27);
  Report(0x28);
  Report(0x29);
  {
    RefusingTransport refusing(&instance.Transport, EFI_NOT_READY, 2);
    FlushFirmwareErrors();
  }
  EXPECT_THAT(SentOperations(), ElementsAre(0x29u));
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  EXPECT_EQ(FirmwareErrorsDropped(), 2u);
}

TEST_F(FirmwareErrorSelTest, AHardFailedBmcGetsNoEntries) {
  for (uint32_t i = 0; i < 10; ++i) Report(0x41 + i);
  instance.BmcStatus = BmcStatusHardFail;
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  // The two the ring had overwritten stay counted as dropped; the eight it
  // held are forgotten.
  EXPECT_EQ(FirmwareErrorsDropped(), 2u);
  instance.BmcStatus = BmcStatusOk;
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty()) << "forgotten, not kept";
}

TEST_F(FirmwareErrorSelTest, RegistersAtHighLevelWithEventsForEverySafePoint) {
  router.Install();
  StartFirmwareErrorSel();
  ASSERT_EQ(router.Handlers().size(), 1u);
  EXPECT_EQ(router.Handlers()[0].callback, &OnFirmwareStatusCode);
  EXPECT_EQ(router.Handlers()[0].tpl, TPL_HIGH_LEVEL);
  std::vector<std::string> groups;
  for (const auto &e : firmware->LiveEvents()) {
    EXPECT_EQ(e.type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(e.notifyTpl, TPL_CALLBACK);
    groups.push_back(e.group ? sim::GuidToString(*e.group) : "none");
  }
  EXPECT_THAT(groups,
              ::testing::UnorderedElementsAre("27ABF055-B1B8-4C26-8048-748F37BAA2DF",
                                              "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", "none"));
  EXPECT_EQ(TrackedDriverEventCount(), 3u);

  // A report at TPL_APPLICATION is sent at once, through the flush event.
  router.Route(0x80000002, 0x03050051, 0, nullptr, nullptr);
  EXPECT_THAT(SentOperations(), ElementsAre(0x51u));
  // One at TPL_HIGH_LEVEL waits for the TPL to drop.
  const EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  router.Route(0x80000002, 0x03050052, 0, nullptr, nullptr);
  EXPECT_EQ(SentOperations().size(), 1u);
  gBS->RestoreTPL(old);
  EXPECT_THAT(SentOperations(), ElementsAre(0x51u, 0x52u));

  // The handler leaves the router; the events stay open, as closing one
  // frees pool, which ExitBootServices notifications may not do.
  firmware->ExitBootServices();
  EXPECT_TRUE(router.Handlers().empty());
  EXPECT_EQ(firmware->LiveEvents().size(), 3u);
}

// Entries still in the ring at ReadyToBoot and ExitBootServices go out there.
TEST_F(FirmwareErrorSelTest, FlushesAtReadyToBootAndExitBootServices) {
  router.Install();
  StartFirmwareErrorSel();
  KcsContext kcs{};
  kcs.Busy = 1;
  instance.Area.Kcs = &kcs;
  router.Route(0x80000002, 0x61, 0, nullptr, nullptr);
  EXPECT_TRUE(bmc.Log().empty());
  kcs.Busy = 0;
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(SentOperations(), ElementsAre(0x61u));
  kcs.Busy = 1;
  router.Route(0x80000002, 0x62, 0, nullptr, nullptr);
  kcs.Busy = 0;
  firmware->ExitBootServices();
  EXPECT_THAT(SentOperations(), ElementsAre(0x61u, 0x62u));
  instance.Area.Kcs = nullptr;
}

TEST_F(FirmwareErrorSelTest, WaitsForTheRouterWithAProtocolNotification) {
  StartFirmwareErrorSel();
  StartFirmwareErrorSel();  // a unit that waits already waits once
  ASSERT_EQ(firmware->LiveEvents().size(), 1u);
  EXPECT_FALSE(firmware->LiveEvents()[0].group.has_value());
  EXPECT_EQ(TrackedDriverEventCount(), 1u) << "an unloading image closes it";
  router.Install();
  ASSERT_EQ(router.Handlers().size(), 1u);
  // The notification is gone; the three events of a registered unit are there.
  EXPECT_EQ(firmware->LiveEvents().size(), 3u);
  EXPECT_EQ(TrackedDriverEventCount(), 3u);
}

TEST_F(FirmwareErrorSelTest, ARefusingRouterLeavesNothingArmed) {
  router.Configure(nlohmann::json::parse(R"({"registerStatus": "0x8000000000000009"})"));
  router.Install();
  StartFirmwareErrorSel();
  EXPECT_EQ(router.RegisterCalls(), 1u);
  EXPECT_TRUE(router.Handlers().empty());
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// Without its ExitBootServices event the handler could not leave the router
// in time: it does not register at all.
TEST_F(FirmwareErrorSelTest, NoRegistrationWithoutTheExitBootServicesEvent) {
  router.Install();
  firmware->FailService("CreateEventEx", EFI_OUT_OF_RESOURCES);
  StartFirmwareErrorSel();
  EXPECT_EQ(router.RegisterCalls(), 0u);
  EXPECT_TRUE(firmware->LiveEvents().empty());
}

TEST_F(FirmwareErrorSelTest, WithdrawUnregistersAndClosesEverything) {
  router.Install();
  StartFirmwareErrorSel();
  WithdrawFirmwareErrorSel();
  EXPECT_TRUE(router.Handlers().empty());
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  // A report now reaches no handler of the driver.
  router.Route(0x80000002, 0x71, 0, nullptr, nullptr);
  EXPECT_TRUE(bmc.Log().empty());
}

// The profile of these tests switches the unit on.
TEST_F(FirmwareErrorSelTest, TheProfileArmsTheUnit) {
  router.Install();
  ArmFirmwareErrorSel();
  EXPECT_EQ(router.RegisterCalls(), 1u);
  EXPECT_EQ(router.Handlers().size(), 1u);
}

// A handle with the router's GUID but no interface is no router: the unit
// waits on, before it starts and when one is installed while it waits, and
// takes the real one when it comes.
TEST_F(FirmwareErrorSelTest, ARouterGuidWithoutAnInterfaceIsWaitedPast) {
  EFI_HANDLE empty = firmware->InstallProtocol(nullptr, kRscHandlerProtocolGuid, nullptr);
  StartFirmwareErrorSel();
  EXPECT_EQ(firmware->LiveEvents().size(), 1u) << "waiting";
  firmware->UninstallProtocol(empty, kRscHandlerProtocolGuid);
  empty = firmware->InstallProtocol(nullptr, kRscHandlerProtocolGuid, nullptr);
  EXPECT_EQ(firmware->LiveEvents().size(), 1u) << "still waiting";
  firmware->UninstallProtocol(empty, kRscHandlerProtocolGuid);
  router.Install();
  EXPECT_EQ(router.Handlers().size(), 1u);
  EXPECT_EQ(firmware->LiveEvents().size(), 3u);
}

TEST_F(FirmwareErrorSelTest, ARouterWithoutRegisterIsNotUsed) {
  router.Protocol()->Register = nullptr;
  router.Install();
  StartFirmwareErrorSel();
  EXPECT_EQ(router.RegisterCalls(), 0u);
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

struct SetupFailureCase {
  const char *service;
  bool routerInstalled;
};

// A unit that cannot wait for the router keeps no event either.
TEST_F(FirmwareErrorSelTest, AFailedWaitLeavesNothingArmed) {
  const SetupFailureCase cases[] = {
      {"CreateEvent", false},
      {"RegisterProtocolNotify", false},
  };
  for (const SetupFailureCase &c : cases) {
    SCOPED_TRACE(c.service);
    firmware->FailService(c.service, EFI_OUT_OF_RESOURCES);
    StartFirmwareErrorSel();
    EXPECT_TRUE(firmware->LiveEvents().empty());
    EXPECT_EQ(TrackedDriverEventCount(), 0u);
    firmware->FailService(c.service, EFI_SUCCESS);
  }
}

// Without its flush event the unit still registers: the handler then calls
// no service at all, and the codes go out at the next safe point.
TEST_F(FirmwareErrorSelTest, WithoutTheFlushEventCodesWaitForReadyToBoot) {
  router.Install();
  firmware->FailService("CreateEvent", EFI_OUT_OF_RESOURCES);
  StartFirmwareErrorSel();
  ASSERT_EQ(router.Handlers().size(), 1u);
  EXPECT_EQ(firmware->LiveEvents().size(), 2u);
  const size_t callsBefore = firmware->Calls().size();
  router.Route(0x80000002, 0x03050081, 0, nullptr, nullptr);
  EXPECT_EQ(firmware->Calls().size(), callsBefore) << "the handler called a service";
  EXPECT_TRUE(bmc.Log().empty());
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_THAT(SentOperations(), ElementsAre(0x81u));
}

// A code reported while the last flush is sending (from inside the BMC
// exchange) is still taken and sent by that flush.
TEST_F(FirmwareErrorSelTest, TheLastFlushSendsCodesReportedDuringIt) {
  router.Install();
  StartFirmwareErrorSel();
  KcsContext kcs{};
  kcs.Busy = 1;
  instance.Area.Kcs = &kcs;
  router.Route(0x80000002, 0x91, 0, nullptr, nullptr);
  kcs.Busy = 0;
  bool reported = false;
  bmc.AddOverride(
      [&](const sim::IpmiRequest &request) -> std::optional<std::optional<sim::IpmiResponse>> {
        if (request.command == IpmiStorage::kAddSelEntry && !reported) {
          reported = true;
          router.Route(0x80000002, 0x92, 0, nullptr, nullptr);
        }
        return std::nullopt;
      });
  firmware->ExitBootServices();
  EXPECT_THAT(SentOperations(), ElementsAre(0x91u, 0x92u));
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  instance.Area.Kcs = nullptr;
}

// A router that keeps the handler, because it has no Unregister or refuses
// it, still calls it once the unit has stopped (at ExitBootServices, or
// when the image unloads): the handler then only returns, noting nothing
// and calling no service.
EFI_STATUS EFIAPI RefuseUnregister(EFI_RSC_HANDLER_CALLBACK) { return EFI_ACCESS_DENIED; }

struct KeptHandlerCase {
  const char *name;
  EFI_RSC_HANDLER_UNREGISTER unregister;
  bool exitBootServices;  // false: the unit is withdrawn
};
void PrintTo(const KeptHandlerCase &c, std::ostream *os) { *os << c.name; }

class FirmwareErrorKeptHandlerTest : public FirmwareErrorSelTest,
                                     public ::testing::WithParamInterface<KeptHandlerCase> {};

TEST_P(FirmwareErrorKeptHandlerTest, OnlyReturnsOnceTheUnitStopped) {
  const KeptHandlerCase &c = GetParam();
  router.Protocol()->Unregister = c.unregister;
  router.Install();
  StartFirmwareErrorSel();
  ASSERT_EQ(router.Handlers().size(), 1u);
  if (c.exitBootServices) {
    EXPECT_NO_THROW(firmware->ExitBootServices());
  } else {
    WithdrawFirmwareErrorSel();
  }
  ASSERT_EQ(router.Handlers().size(), 1u) << "the router kept the handler";
  const size_t calls = firmware->Calls().size();
  EXPECT_NO_THROW(router.Route(0x80000002, 0x03050073, 0, nullptr, nullptr));
  EXPECT_EQ(firmware->Calls().size(), calls) << "the handler called a service";
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
  EXPECT_TRUE(bmc.Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Routers, FirmwareErrorKeptHandlerTest,
    ::testing::Values(KeptHandlerCase{"withoutUnregisterAtExitBootServices", nullptr, true},
                      KeptHandlerCase{"refusingAtExitBootServices", RefuseUnregister, true},
                      KeptHandlerCase{"refusingAtWithdrawal", RefuseUnregister, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirmwareErrorSelTest, WithdrawWhileWaitingClosesTheNotification) {
  StartFirmwareErrorSel();
  ASSERT_EQ(firmware->LiveEvents().size(), 1u);
  WithdrawFirmwareErrorSel();
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  router.Install();
  EXPECT_EQ(router.RegisterCalls(), 0u);
}

// The ring under an interrupt: reports land before each instruction of the
// flush in turn, up to its first code taken (when it goes on to the SEL-full
// policy). A full ring overwrites the very slot the flush reads. Whatever
// the moment, no code is sent torn, twice or out of order, the overwritten
// ones are counted, the newest eight are sent, and the flush does not give
// up.
uint32_t gBurst = 0;
void ReportBurst() {
  for (uint32_t i = 0; i < gBurst; ++i) {
    (void)OnFirmwareStatusCode(0x80000002, 0x108 + i, 0, nullptr, nullptr);
  }
}

TEST_F(FirmwareErrorSelTest, AReportDuringTheReadOfTheOldestCodeSendsNothingTorn) {
  for (uint32_t burst : {1u, 8u}) {
    gBurst = burst;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << burst << " reported at instruction " << n);
      ASSERT_LT(n, 100000u) << "the flush never took a code";
      ResetFirmwareErrorSelState();
      bmc.ClearLog();
      for (uint32_t i = 0; i < 8; ++i) Report(0x100 + i);
      const bool interrupted = Interruption::At(n, &FlushFirmwareErrors, &ReportBurst,
                                                reinterpret_cast<const void *>(&SelFullCleanup));
      const uint32_t total = 8 + (interrupted ? burst : 0);
      const std::vector<uint32_t> sent = SentOperations();
      EXPECT_EQ(FirmwareErrorsPending(), 0u) << "the flush gave up";
      EXPECT_EQ(sent.size() + FirmwareErrorsDropped(), total);
      EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<uint32_t>()),
                sent.end())
          << "sent twice or out of order";
      ASSERT_GE(sent.size(), 8u);
      EXPECT_THAT(std::vector<uint32_t>(sent.end() - 8, sent.end()),
                  ElementsAreArray(Range(0x100 + total - 8, 0x100 + total - 1)));
      if (HasFailure()) return;
      if (!interrupted) break;
    }
  }
}

// The other way round: the flush runs inside the handler, interrupted
// before each of its instructions in turn (an interrupt whose notifications
// run the flush while the handler is writing its slot). The flush sends the
// older codes and never the one half written; that one goes out with the
// next flush, which the handler's signal brings. Cases: how many codes were
// sent before (the ring has wrapped past the slot), how many still wait.
EFI_STATUS gReportStatus = EFI_NOT_STARTED;
void ReportOne() {
  gReportStatus = OnFirmwareStatusCode(0x80000002, 0x300, 0, nullptr, nullptr);
  Interruption::StopStepping();
}

TEST_F(FirmwareErrorSelTest, AFlushInsideTheHandlerSendsNoHalfWrittenCode) {
  struct Case {
    uint32_t sentBefore;
    uint32_t waiting;
  };
  const Case cases[] = {{0, 0}, {5, 3}, {1, 7}};
  for (const Case &c : cases) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << c.sentBefore << " sent, " << c.waiting
                                        << " waiting, flush at instruction " << n);
      ASSERT_LT(n, 100000u) << "the handler never returned";
      ResetFirmwareErrorSelState();
      for (uint32_t i = 0; i < c.sentBefore; ++i) Report(0x100 + i);
      FlushFirmwareErrors();
      bmc.ClearLog();
      for (uint32_t i = 0; i < c.waiting; ++i) Report(0x200 + i);
      gReportStatus = EFI_NOT_STARTED;
      const bool interrupted = Interruption::At(n, &ReportOne, &FlushFirmwareErrors);
      EXPECT_EQ(gReportStatus, EFI_SUCCESS);
      FlushFirmwareErrors();
      std::vector<uint32_t> expected =
          c.waiting == 0 ? std::vector<uint32_t>{} : Range(0x200, 0x200 + c.waiting - 1);
      expected.push_back(0x300);
      EXPECT_THAT(SentOperations(), ElementsAreArray(expected));
      EXPECT_EQ(FirmwareErrorsPending(), 0u);
      EXPECT_EQ(FirmwareErrorsDropped(), 0u);
      if (HasFailure()) return;
      if (!interrupted) break;
    }
  }
}

// Eight reports inside the handler, before each of its instructions in
// turn (an interrupt whose reports lap the ring while the handler is taking
// or writing its slot), then three later codes and a flush. Whatever the
// moment, the handler that resumes never overwrites a newer code with its
// own: every code is sent once or counted as dropped, the ring does not
// stall, the newest eight go out and the three later codes last.
void ReportEightNewer() {
  for (uint32_t i = 0; i < 8; ++i) {
    (void)OnFirmwareStatusCode(0x80000002, 0x400 + i, 0, nullptr, nullptr);
  }
}

TEST_F(FirmwareErrorSelTest, AHandlerLappedWhileItWritesLosesNoNewerCode) {
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "eight reported at instruction " << n);
    ASSERT_LT(n, 100000u) << "the handler never returned";
    ResetFirmwareErrorSelState();
    bmc.ClearLog();
    gReportStatus = EFI_NOT_STARTED;
    const bool interrupted = Interruption::At(n, &ReportOne, &ReportEightNewer);
    EXPECT_EQ(gReportStatus, EFI_SUCCESS);
    for (uint32_t i = 0; i < 3; ++i) Report(0x500 + i);
    FlushFirmwareErrors();
    const std::vector<uint32_t> sent = SentOperations();
    const uint32_t total = 1 + 3 + (interrupted ? 8 : 0);
    EXPECT_EQ(FirmwareErrorsPending(), 0u) << "the ring stalled";
    EXPECT_EQ(sent.size(), std::min(total, 8u));
    EXPECT_EQ(sent.size() + FirmwareErrorsDropped(), total);
    std::vector<uint32_t> burst;
    for (uint32_t v : sent) {
      if (v >= 0x400 && v < 0x500) burst.push_back(v);
    }
    EXPECT_EQ(std::adjacent_find(burst.begin(), burst.end(), std::greater_equal<uint32_t>()),
              burst.end())
        << "sent twice or out of order";
    ASSERT_GE(sent.size(), 3u);
    EXPECT_THAT(std::vector<uint32_t>(sent.end() - 3, sent.end()),
                ElementsAre(0x500u, 0x501u, 0x502u));
    if (HasFailure()) return;
    if (!interrupted) break;
  }
}

}  // namespace
