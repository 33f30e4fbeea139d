// The firmware-error SEL unit against the BMC model and the simulated
// status-code router: which codes it takes, the record it adds, the ring
// under storms, busy back-ends, and its life with the router. Linked with
// the driver as the duties-on profile builds it (the unit switched on).
#include <gmock/gmock.h>

#include "base/driver_events.h"
#include "housekeeping/firmware_error_sel.h"
#include "platform/protocols/well_known_guids.h"
#include "sim/platform/rsc_router.h"
#include "tests/housekeeping/housekeeping_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint8_t kStorage = 0x0A;
constexpr uint8_t kAddSelEntry = 0x44;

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
  void TearDown() override { WithdrawFirmwareErrorSel(); }
  static void Report(EFI_STATUS_CODE_VALUE value, EFI_STATUS_CODE_TYPE type = 0x80000002) {
    EXPECT_EQ(OnFirmwareStatusCode(type, value, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  // Operations of the Add SEL Entry requests, in order.
  std::vector<uint32_t> SentOperations() const {
    std::vector<uint32_t> out;
    for (const auto &r : Requests(kStorage, kAddSelEntry)) {
      EXPECT_EQ(r.data.size(), 16u);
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
        if (request.command == kAddSelEntry && !interrupted) {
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
  bmc.AddScriptRule(hktest::Rule::Answer(kStorage, kAddSelEntry, 0xFF).Nth(1));  // failing code
  bmc.AddScriptRule(hktest::Rule::Silence(kStorage, kAddSelEntry).Nth(2));       // no answer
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

TEST_F(FirmwareErrorSelTest, AHardFailedBmcGetsNoEntries) {
  Report(0x41);
  instance.BmcStatus = BmcStatusHardFail;
  FlushFirmwareErrors();
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(FirmwareErrorsPending(), 0u);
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

  firmware->ExitBootServices();
  EXPECT_TRUE(router.Handlers().empty());
  EXPECT_TRUE(firmware->LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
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
  ASSERT_EQ(firmware->LiveEvents().size(), 1u);
  EXPECT_FALSE(firmware->LiveEvents()[0].group.has_value());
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

}  // namespace
