// SPDX-License-Identifier: BSD-2-Clause-Patent
// Self-test: the result table and the status codes in their order, the log
// record byte by byte, what is installed and armed per outcome, the retry
// rule with the bypass pad, and the status-code reporter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/driver_events.h"
#include "base/mem.h"
#include "base/protocol_notify.h"
#include "base/status_code_reporter.h"
#include "core/self_test.h"
#include "core/startup.h"
#include "core/transport.h"
#include "core_fixture.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/sel_time.h"
#include "include/bmc_settings.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "sim/platform/arch_protocols.h"
#include "sim/platform/sim_acpi.h"
#include "sim/platform/sim_smbios.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "uefi/protocols/well_known_guids.h"

namespace coretest {
namespace {

// The cases judge a run by what it reported, installed and armed; where
// they ignore the status of SelfTestAndInstall or of the reporter's set-up,
// other cases test it.
class SelfTestTest : public CoreTest {
 protected:
  void SetUp() override {
    InstallStatusCodeProtocol();
    (void)StatusCodeReporterInitialize(nullptr, nullptr);
    instance = MakeInstance(InterfaceTypeKcs);
    gSent.clear();
    SetBypassPad(false);
    gBmc = ScriptFor(answers);
  }

  std::vector<uint32_t> ReportedValues() const {
    std::vector<uint32_t> values;
    for (const auto &report : gReports) values.push_back(report.value);
    return values;
  }

  const BmcSelfTestLog *Log() const {
    return static_cast<const BmcSelfTestLog *>(fw.FindProtocol(kBmcSelfTestLogProtocolGuid));
  }

  bool EventArmed(EFI_EVENT_NOTIFY notify) const {
    for (const auto &event : fw.LiveEvents()) {
      if (event.notify == notify) return true;
    }
    return false;
  }

  IpmiInstance *instance = nullptr;
  BmcAnswers answers;
};

struct ResultCase {
  const char *name;
  std::vector<uint8_t> selfTest;  // empty: no answer
  uint8_t firmwareRevision1;      // byte 3 of Get Device ID
  bool deviceIdAnswers;
  uint32_t expectedStatus;
  std::vector<uint32_t> expectedCodes;
};

class SelfTestResultTest : public SelfTestTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(SelfTestResultTest, DerivesStatusCodesAndInstallations) {
  const ResultCase &c = GetParam();
  answers.selfTest = c.selfTest;
  answers.deviceId[3] = c.firmwareRevision1;
  if (!c.deviceIdAnswers) answers.deviceId.clear();

  EFI_STATUS status = SelfTestAndInstall();

  EXPECT_EQ(instance->BmcStatus, c.expectedStatus);
  EXPECT_EQ(ReportedValues(), c.expectedCodes);
  for (const auto &report : gReports) {
    EXPECT_EQ(report.type, 0x40000002u);
    EXPECT_EQ(report.instance, 0u);
    EXPECT_EQ(GuidText(report.callerId), "6372357A-06D7-43EF-B55C-1964F3DD6916");
    EXPECT_TRUE(report.dataNull);
  }

  const BmcSelfTestLog *log = Log();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->SelfTestCodesCount, c.expectedCodes.size());
  EXPECT_EQ(std::vector<uint32_t>(log->SelfTestCodes, log->SelfTestCodes + log->SelfTestCodesCount),
            c.expectedCodes);
  EXPECT_EQ(log->BmcStatus, c.expectedStatus);

  const bool hardFail = c.expectedStatus == BmcStatusHardFail;
  const bool deviceIdValid = !hardFail && c.deviceIdAnswers;
  EXPECT_EQ(log->DeviceIdValid, deviceIdValid ? 1 : 0);
  if (deviceIdValid) {
    EXPECT_EQ(std::vector<uint8_t>(log->DeviceIdResponse, log->DeviceIdResponse + 16),
              answers.deviceId);
  } else {
    EXPECT_EQ(std::vector<uint8_t>(log->DeviceIdResponse, log->DeviceIdResponse + 16),
              std::vector<uint8_t>(16, 0));
  }
  EXPECT_EQ(answers.deviceIdRequests, hardFail ? 0 : 1);

  std::vector<std::string> expectedProtocols = {"9FE6A332-1A1F-43E3-BD25-F7891C6FC74A"};
  if (!hardFail) {
    expectedProtocols.push_back("4A1D0E66-5271-4E22-83FE-90921B748213");
    expectedProtocols.push_back("B32CC448-D76A-416D-8C9A-35D58C07B85E");
  }
  EXPECT_EQ(DriverProtocols(), expectedProtocols);
  EXPECT_EQ(EventArmed(OnRtcReady), !hardFail);
  EXPECT_EQ(EventArmed(InstallSpmiTables), !hardFail);
  EXPECT_EQ(EventArmed(SmbiosNotify), !hardFail);
  EXPECT_EQ(EventArmed(ConvertTransportPointers), !hardFail);
  if (hardFail) {
    EXPECT_EQ(status, EFI_SUCCESS) << "the log installation's status";
  } else {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(fw.FindProtocol(kIpmiTransportProtocolGuid), &instance->Transport);
  }
  EXPECT_EQ(instance->Transport.Revision, 0x101u);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SelfTestResultTest,
    testing::Values(
        ResultCase{"Passed", {0x00, 0x55, 0x00}, 0x02, true, BmcStatusOk, {}},
        ResultCase{"NotImplemented", {0x00, 0x56, 0x00}, 0x02, true, BmcStatusOk, {}},
        ResultCase{"NoError", {0x00, 0xFF, 0x00}, 0x02, true, BmcStatusOk, {}},
        ResultCase{"CorruptedBits0And7",
                   {0x00, 0x57, 0x81},
                   0x02,
                   true,
                   BmcStatusSoftFail,
                   {0x0002100A, 0x00021003, 0x00021001}},
        ResultCase{"CorruptedAllBits",
                   {0x00, 0x57, 0xFF},
                   0x02,
                   true,
                   BmcStatusSoftFail,
                   {0x0002100A, 0x00021009, 0x00021008, 0x00021007, 0x00021006, 0x00021005,
                    0x00021004, 0x00021003, 0x00021001}},
        ResultCase{
            "CorruptedNoBits", {0x00, 0x57, 0x00}, 0x02, true, BmcStatusSoftFail, {0x00021001}},
        ResultCase{
            "FatalHardware", {0x00, 0x58, 0x00}, 0x02, true, BmcStatusHardFail, {0x00021000}},
        ResultCase{
            "UnknownResult", {0x00, 0x01, 0x00}, 0x02, true, BmcStatusHardFail, {0x00021000}},
        ResultCase{"NoAnswer", {}, 0x02, true, BmcStatusHardFail, {0x00021002, 0x00021000}},
        ResultCase{
            "UpdateInProgress", {0x00, 0x55, 0x00}, 0x82, true, BmcStatusUpdateMode, {0x0002100B}},
        ResultCase{"CorruptedThenUpdate",
                   {0x00, 0x57, 0x02},
                   0x80,
                   true,
                   BmcStatusUpdateMode,
                   {0x00021009, 0x00021001, 0x0002100B}},
        ResultCase{"DeviceIdFails", {0x00, 0x55, 0x00}, 0x02, false, BmcStatusOk, {}}),
    [](const testing::TestParamInfo<ResultCase> &info) { return std::string(info.param.name); });

TEST_F(SelfTestTest, SendsGetSelfTestResultsWithRevisionAlreadySet) {
  uint64_t revisionAtFirstSend = 0;
  BmcScript script = gBmc;
  gBmc = [&](const SentRequest &request, std::vector<uint8_t> &response) {
    if (gSent.size() == 1) revisionAtFirstSend = instance->Transport.Revision;
    return script(request, response);
  };
  (void)SelfTestAndInstall();
  ASSERT_GE(gSent.size(), 2u);
  EXPECT_EQ(revisionAtFirstSend, 0x101u);
  EXPECT_EQ(gSent[0].netFn, 0x06);
  EXPECT_EQ(gSent[0].lun, 0);
  EXPECT_EQ(gSent[0].command, 0x04);
  EXPECT_TRUE(gSent[0].data.empty());
  EXPECT_EQ(gSent[0].capacity, 3u);
  EXPECT_EQ(gSent[0].backEnd, "KCS");
  EXPECT_EQ(gSent[1].command, 0x01);  // then Get Device ID
}

// With the real-time clock already there, the SEL time synchronisation runs
// as soon as it is armed, which is before Get Device ID is asked.
TEST_F(SelfTestTest, SelTimeIsArmedBeforeGetDeviceId) {
  sim::ArchProtocols arch(fw);
  arch.InstallRealTimeClock();
  (void)SelfTestAndInstall();
  auto first = [](uint8_t netFn, uint8_t command) {
    for (size_t i = 0; i < gSent.size(); ++i) {
      if (gSent[i].netFn == netFn && (command == 0xFF || gSent[i].command == command)) return i;
    }
    return gSent.size();
  };
  const size_t storage = first(0x0A, 0xFF);
  const size_t deviceId = first(0x06, 0x01);
  ASSERT_LT(storage, gSent.size()) << "the SEL time synchronisation did not run";
  ASSERT_LT(deviceId, gSent.size());
  EXPECT_LT(first(0x06, 0x04), storage);
  EXPECT_LT(storage, deviceId);
}

// The CMOS-clear check uses the variable services, allowed up to
// TPL_CALLBACK: up to there it runs in line, before IpmiTransport is
// installed; above it (the deferred start) it runs once the TPL drops.
struct CmosCheckCase {
  const char *name;
  EFI_TPL tpl;
  bool inLine;
};

void PrintTo(const CmosCheckCase &c, std::ostream *os) { *os << c.name; }

class CmosCheckTplTest : public SelfTestTest, public testing::WithParamInterface<CmosCheckCase> {};

TEST_P(CmosCheckTplTest, RunsInLineOnlyWhereVariablesMayBeUsed) {
  const CmosCheckCase &c = GetParam();
  auto index = [this](const std::string &service, const std::string &detail) {
    const auto &calls = fw.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].service == service && calls[i].detail.find(detail) != std::string::npos) {
        return i;
      }
    }
    return calls.size();
  };
  const EFI_TPL old = gBS->RaiseTPL(c.tpl);
  EXPECT_EQ(SelfTestAndInstall(), EFI_SUCCESS);
  const size_t installed = index("InstallProtocolInterface", "IpmiTransport");
  ASSERT_LT(installed, fw.Calls().size());
  EXPECT_EQ(index("GetVariable", "IpmiCmosClear") < installed, c.inLine);
  // Every event of the driver is in its record, the waiting check's too.
  EXPECT_EQ(TrackedDriverEventCount(), fw.LiveEvents().size());
  gBS->RestoreTPL(old);
  // Done in every case, and the event that waited for the lower TPL is gone.
  EXPECT_LT(index("GetVariable", "IpmiCmosClear"), fw.Calls().size());
  EXPECT_EQ(TrackedDriverEventCount(), fw.LiveEvents().size());
  for (const auto &event : fw.LiveEvents()) {
    EXPECT_TRUE(event.notify == ConvertTransportPointers || event.notify == OnRtcReady ||
                event.notify == InstallSpmiTables || event.notify == SmbiosNotify ||
                event.notify == StatusCodeReporterOnExitBootServices ||
                event.notify == StatusCodeReporterOnVirtualAddressChange ||
                event.notify == OnReadyToBootWatchdog);
  }
}

INSTANTIATE_TEST_SUITE_P(Tpl, CmosCheckTplTest,
                         testing::Values(CmosCheckCase{"Application", TPL_APPLICATION, true},
                                         CmosCheckCase{"Callback", TPL_CALLBACK, true},
                                         CmosCheckCase{"Notify", TPL_NOTIFY, false}),
                         [](const testing::TestParamInfo<CmosCheckCase> &info) {
                           return std::string(info.param.name);
                         });

struct RetryCase {
  const char *name;
  bool bypassLow;
  int expectedSends;
};

class SelfTestRetryTest : public SelfTestTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(SelfTestRetryTest, SilentBmcIsAskedFiveTimesUnlessBypassed) {
  const RetryCase &c = GetParam();
  SetBypassPad(c.bypassLow);
  answers.selfTest.clear();
  ClearBus();
  (void)SelfTestAndInstall();
  EXPECT_EQ(answers.selfTestRequests, c.expectedSends);
  // The bypass pad is read after every failed attempt.
  EXPECT_EQ(MmioWrites(kBypassPadDw0).size(), static_cast<size_t>(c.expectedSends));
  EXPECT_EQ(ReportedValues(), (std::vector<uint32_t>{0x00021002, 0x00021000}));
}

INSTANTIATE_TEST_SUITE_P(Bypass, SelfTestRetryTest,
                         testing::Values(RetryCase{"PadHigh", false, 5},
                                         RetryCase{"PadLow", true, 1}),
                         [](const testing::TestParamInfo<RetryCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(SelfTestTest, SecondAttemptAnswersAfterOneFailure) {
  int calls = 0;
  gBmc = [&](const SentRequest &request, std::vector<uint8_t> &response) -> EFI_STATUS {
    if (request.command == 0x04 && ++calls == 1) return EFI_TIMEOUT;
    return ScriptFor(answers)(request, response);
  };
  (void)SelfTestAndInstall();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(instance->BmcStatus, BmcStatusOk);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(SelfTestTest, LogRecordLayout) {
  answers.selfTest = {0x00, 0x57, 0x11};
  answers.deviceId[3] = 0x02;
  (void)SelfTestAndInstall();
  const auto *bytes = reinterpret_cast<const uint8_t *>(Log());
  ASSERT_NE(bytes, nullptr);
  std::vector<uint8_t> expected(112, 0);
  expected[0] = 3;  // count
  const uint8_t codes[] = {0x0A, 0x10, 0x02, 0x00, 0x06, 0x10, 0x02, 0x00, 0x01, 0x10, 0x02, 0x00};
  std::copy(std::begin(codes), std::end(codes), expected.begin() + 4);
  expected[88] = 1;  // DeviceIdValid
  std::copy(answers.deviceId.begin(), answers.deviceId.end(), expected.begin() + 89);
  expected[108] = 1;  // BmcStatusSoftFail
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 112), expected);
  // Boot-services pool: the log is not needed at runtime.
  bool found = false;
  for (const auto &block : fw.LiveBlocks()) {
    if (block.address == bytes) {
      found = true;
      EXPECT_EQ(block.type, EfiBootServicesData);
      EXPECT_EQ(block.size, 112u);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(SelfTestTest, SettingsProtocolBlock) {
  (void)SelfTestAndInstall();
  const auto *settings =
      static_cast<const BmcSettingsProtocol *>(fw.FindProtocol(kBmcSettingsProtocolGuid));
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->Reserved0, 0u);
  EXPECT_EQ(settings->GetBmcInfo, &GetBmcInfo);
  EXPECT_EQ(settings->GetBmcSettings, &GetBmcSettings);
  EXPECT_EQ(settings->SetBmcSettings, &SetBmcSettings);
  for (const auto &block : fw.LiveBlocks()) {
    if (block.address == settings) {
      EXPECT_EQ(block.type, EfiRuntimeServicesData);
    }
  }
  // All three on one handle, which is not the image's.
  EXPECT_EQ(fw.HandlesWith(kIpmiTransportProtocolGuid),
            (std::vector<EFI_HANDLE>{IpmiDriverHandle()}));
  EXPECT_EQ(fw.HandlesWith(kBmcSettingsProtocolGuid),
            (std::vector<EFI_HANDLE>{IpmiDriverHandle()}));
}

TEST_F(SelfTestTest, ArmedEventsHaveTheirKindsAndLevels) {
  (void)SelfTestAndInstall();
  int found = 0;
  for (const auto &event : fw.LiveEvents()) {
    if (event.notify == InstallSpmiTables) {
      ++found;
      EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
      EXPECT_EQ(event.notifyTpl, TPL_CALLBACK);
      ASSERT_TRUE(event.group.has_value());
      EXPECT_EQ(GuidText(*event.group), "8868E871-E4F1-11D3-BC22-0080C73C8881");
    } else if (event.notify == ConvertTransportPointers) {
      ++found;
      EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
      EXPECT_EQ(event.notifyTpl, TPL_NOTIFY);
      ASSERT_TRUE(event.group.has_value());
      EXPECT_EQ(GuidText(*event.group), "13FA7698-C831-49C7-87EA-8F43FCC25196");
    } else if (event.notify == OnRtcReady || event.notify == SmbiosNotify) {
      ++found;
      EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
      EXPECT_EQ(event.notifyTpl, TPL_CALLBACK);
    }
  }
  EXPECT_EQ(found, 4);
}

// The self-test runs on the instance only: without one it asks, installs
// and arms nothing, and says so.
TEST_F(SelfTestTest, WithoutAnInstanceNothingIsAskedOrInstalled) {
  const size_t events = fw.LiveEvents().size();
  driver.SetInstance(nullptr);
  EXPECT_EQ(SelfTestAndInstall(), EFI_NOT_READY);
  EXPECT_EQ(SelfTestResult(), EFI_NOT_READY);
  driver.SetInstance(instance);
  EXPECT_TRUE(gSent.empty());
  EXPECT_TRUE(gReports.empty());
  EXPECT_EQ(IpmiDriverHandle(), nullptr);
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_EQ(fw.LiveEvents().size(), events);
  EXPECT_EQ(instance->Transport.Revision, 0u) << "not marked as started";
}

// A carrier may store part of a response before the attempt fails (the USB
// carrier reads the payload before the status that fails it). The next
// attempt starts from a clean buffer: a short answer then has no error bits.
TEST_F(SelfTestTest, AFailedAttemptLeavesNoBytesForTheNext) {
  int attempts = 0;
  gBmc = [&](const SentRequest &request, std::vector<uint8_t> &response) -> EFI_STATUS {
    if (request.command != 0x04) return ScriptFor(answers)(request, response);
    if (++attempts == 1) {
      response = {0x00, 0x57, 0xFF};
      return EFI_DEVICE_ERROR;
    }
    response = {0x00, 0x57};  // cut short before the error bits
    return EFI_SUCCESS;
  };
  (void)SelfTestAndInstall();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(instance->BmcStatus, BmcStatusSoftFail);
  EXPECT_EQ(ReportedValues(), (std::vector<uint32_t>{0x00021001}));
}

BmcSelfTestLog gLogAtInstall;
int gLogNotifications;

void EFIAPI CopyLogAtInstall(EFI_EVENT, void *) {
  void *log = nullptr;
  if (EfiError(gBS->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, &log))) return;
  std::memcpy(&gLogAtInstall, log, sizeof(gLogAtInstall));
  ++gLogNotifications;
}

// A consumer notified of the log's installation at TPL_NOTIFY reads it from
// inside the installation: the record is complete by then.
TEST_F(SelfTestTest, LogIsCompleteWhenItsInstallationIsAnnounced) {
  answers.selfTest = {0x00, 0x57, 0x11};
  gLogAtInstall = {};
  gLogNotifications = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CopyLogAtInstall, nullptr, &event),
            EFI_SUCCESS);
  void *registration = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&kBmcSelfTestLogProtocolGuid, event, &registration),
            EFI_SUCCESS);
  (void)SelfTestAndInstall();
  EXPECT_EQ(gBS->CloseEvent(event), EFI_SUCCESS);
  ASSERT_EQ(gLogNotifications, 1);
  ASSERT_NE(Log(), nullptr);
  EXPECT_EQ(gLogAtInstall.SelfTestCodesCount, 3u);
  EXPECT_EQ(std::vector<uint32_t>(gLogAtInstall.SelfTestCodes, gLogAtInstall.SelfTestCodes + 3),
            (std::vector<uint32_t>{0x0002100A, 0x00021006, 0x00021001}));
  EXPECT_EQ(std::memcmp(&gLogAtInstall, Log(), sizeof(gLogAtInstall)), 0);
}

// The firmware leaves the handle of an event it could not create undefined:
// the self-test's error is the entry's, and no such handle enters the
// driver's event record (the clean-up would close it).
EFI_CREATE_EVENT_EX gRealCreateEventEx;
int gUndefinedHandle;

EFI_STATUS EFIAPI CreateEventExFailingAddressChange(uint32_t type, EFI_TPL tpl,
                                                    EFI_EVENT_NOTIFY notify, const void *context,
                                                    const EFI_GUID *group, EFI_EVENT *event) {
  if (group != nullptr && GuidEqual(*group, kEventGroupVirtualAddressChangeGuid)) {
    *event = &gUndefinedHandle;
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealCreateEventEx(type, tpl, notify, context, group, event);
}

TEST_F(SelfTestTest, FailedAddressChangeEventLeavesNothingInTheRecord) {
  EFI_BOOT_SERVICES *bootServices = gBS;
  EFI_BOOT_SERVICES failing = *bootServices;
  gRealCreateEventEx = bootServices->CreateEventEx;
  failing.CreateEventEx = CreateEventExFailingAddressChange;
  gBS = &failing;
  EXPECT_EQ(SelfTestAndInstall(), EFI_OUT_OF_RESOURCES);
  gBS = bootServices;
  EXPECT_FALSE(EventArmed(ConvertTransportPointers));
  EXPECT_EQ(TrackedDriverEventCount(), fw.LiveEvents().size());
  for (uint32_t i = 0; i < TrackedDriverEventCount(); ++i) {
    EXPECT_NE(TrackedDriverEvent(i), static_cast<EFI_EVENT>(&gUndefinedHandle));
  }
}

// Without boot services nothing can be uninstalled: everything stays as it
// is, reported kept while IpmiTransport is installed, and a withdrawal with
// them back still finds it all.
struct NoBootServicesCase {
  const char *name;
  std::vector<uint8_t> selfTest;
  bool transport;  // IpmiTransport installed
};

void PrintTo(const NoBootServicesCase &c, std::ostream *os) { *os << c.name; }

class WithdrawWithoutBootServicesTest : public SelfTestTest,
                                        public testing::WithParamInterface<NoBootServicesCase> {};

TEST_P(WithdrawWithoutBootServicesTest, KeepsEverythingForALaterWithdrawal) {
  const NoBootServicesCase &c = GetParam();
  answers.selfTest = c.selfTest;
  (void)SelfTestAndInstall();
  const std::vector<std::string> protocols = DriverProtocols();
  ASSERT_EQ(protocols.size(), c.transport ? 3u : 1u);
  const size_t blocks = fw.LiveBlocks().size();
  EFI_BOOT_SERVICES *bootServices = gBS;
  gBS = nullptr;
  EXPECT_EQ(WithdrawSelfTestInstallations(), !c.transport);
  gBS = bootServices;
  EXPECT_EQ(DriverProtocols(), protocols);
  EXPECT_EQ(fw.LiveBlocks().size(), blocks);
  EXPECT_TRUE(WithdrawSelfTestInstallations());
  EXPECT_TRUE(DriverProtocols().empty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WithdrawWithoutBootServicesTest,
                         testing::Values(NoBootServicesCase{"Started", {0x00, 0x55, 0x00}, true},
                                         NoBootServicesCase{
                                             "HardFailed", {0x00, 0x58, 0x00}, false}),
                         [](const testing::TestParamInfo<NoBootServicesCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(SelfTestTest, LogAllocationFailureLosesOnlyTheLog) {
  fw.FailAllocationAt(1);
  EXPECT_EQ(SelfTestAndInstall(), EFI_SUCCESS);
  EXPECT_EQ(Log(), nullptr);
  EXPECT_TRUE(Installed(kIpmiTransportProtocolGuid));
  EXPECT_TRUE(Installed(kBmcSettingsProtocolGuid));
}

TEST_F(SelfTestTest, HardFailWithoutLogReturnsLastAttemptStatus) {
  answers.selfTest.clear();
  answers.selfTestFailure = EFI_TIMEOUT;
  fw.FailAllocationAt(1);
  EXPECT_EQ(SelfTestAndInstall(), EFI_TIMEOUT);
  EXPECT_TRUE(DriverProtocols().empty());
}

TEST_F(SelfTestTest, SettingsAllocationFailureChangesNothingElse) {
  fw.FailAllocationAt(2);  // the log is the first allocation, the settings block the second
  EXPECT_EQ(SelfTestAndInstall(), EFI_SUCCESS);
  EXPECT_TRUE(Installed(kIpmiTransportProtocolGuid));
  EXPECT_FALSE(Installed(kBmcSettingsProtocolGuid));
}

// When IpmiTransport cannot be installed the instance is given up; the
// handlers armed before must be gone first, so none can reach freed memory.
TEST_F(SelfTestTest, TransportInstallFailureWithdrawsArmedHandlers) {
  static int marker;
  // Another IpmiTransport lands on the driver handle as soon as the log has
  // created it.
  fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
    if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
      fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &marker);
    }
  };
  EFI_STATUS status = SelfTestAndInstall();
  fw.onDriverInstall = nullptr;
  EXPECT_TRUE(EfiError(status));
  EXPECT_EQ(gIpmiInstance, nullptr);
  EXPECT_FALSE(EventArmed(OnRtcReady));
  EXPECT_FALSE(EventArmed(InstallSpmiTables));
  EXPECT_FALSE(EventArmed(SmbiosNotify));
  EXPECT_FALSE(EventArmed(ConvertTransportPointers));
  EXPECT_FALSE(Installed(kBmcSettingsProtocolGuid));
  for (const auto &block : fw.LiveBlocks()) {
    EXPECT_NE(block.address, static_cast<void *>(instance)) << "instance not freed";
  }
  EXPECT_EQ(fw.FindProtocol(kIpmiTransportProtocolGuid), &marker);
  instance = nullptr;
}

TEST_F(SelfTestTest, WithdrawRemovesEverythingInstalledAndArmed) {
  (void)SelfTestAndInstall();
  ASSERT_EQ(DriverProtocols().size(), 3u);
  WithdrawSelfTestNotifications();
  WithdrawSelfTestInstallations();
  EXPECT_TRUE(DriverProtocols().empty());
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_FALSE(EventArmed(OnRtcReady));
  EXPECT_FALSE(EventArmed(InstallSpmiTables));
  EXPECT_FALSE(EventArmed(SmbiosNotify));
  EXPECT_FALSE(EventArmed(ConvertTransportPointers));
  EXPECT_FALSE(EventArmed(OnReadyToBootWatchdog));
  // Only the status-code reporter's events stay: they are not the self-test's.
  for (const auto &event : fw.LiveEvents()) {
    EXPECT_TRUE(event.notify == StatusCodeReporterOnExitBootServices ||
                event.notify == StatusCodeReporterOnVirtualAddressChange);
  }
  EXPECT_EQ(TrackedDriverEventCount(), fw.LiveEvents().size());
  for (const auto &block : fw.LiveBlocks()) {
    EXPECT_NE(block.type, EfiBootServicesData) << "log left allocated";
    EXPECT_NE(block.size, sizeof(BmcSettingsProtocol)) << "settings block left allocated";
  }
}

// Above TPL_CALLBACK the CMOS-clear check waits for the TPL to drop; the
// withdrawal takes it back like the other armed work, so it never runs.
TEST_F(SelfTestTest, WithdrawTakesBackTheWaitingCmosClearCheck) {
  const EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  (void)SelfTestAndInstall();
  WithdrawSelfTestNotifications();
  gBS->RestoreTPL(old);
  for (const auto &call : fw.VariableCalls()) {
    EXPECT_EQ(call.detail.find("IpmiCmosClear"), std::string::npos) << call.detail;
  }
  EXPECT_TRUE(std::none_of(gSent.begin(), gSent.end(), [](const SentRequest &request) {
    return request.netFn == 0x00;
  })) << "no chassis request: the check did not run";
}

void EFIAPI LaterWork(EFI_EVENT, void *) {}

// On the deferred start the armed handlers run once the TPL drops, find
// their protocols and close their own events; firmware may hand those
// handles to the next events created. Withdrawing the self-test's
// notifications must then close only what is still the self-test's own,
// never a later event that got one of the old handles.
TEST_F(SelfTestTest, WithdrawSparesLaterEventsThatGotFinishedHandlersHandles) {
  fw.ReuseClosedEventHandles(true);
  sim::ArchProtocols arch(fw);
  arch.InstallRealTimeClock();
  sim::SimAcpi acpi(&fw);
  acpi.Install();
  sim::SimSmbios smbios;
  smbios.Install(fw);
  const EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  (void)SelfTestAndInstall();
  gBS->RestoreTPL(old);
  ASSERT_FALSE(EventArmed(OnRtcReady));
  ASSERT_FALSE(EventArmed(InstallSpmiTables));
  ASSERT_FALSE(EventArmed(SmbiosNotify));

  static constexpr EFI_GUID kLaterGuid = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  void *keys[4] = {};
  for (void *&key : keys) CreateProtocolNotify(&kLaterGuid, LaterWork, &key);
  WithdrawSelfTestNotifications();
  size_t later = 0;
  for (const auto &event : fw.LiveEvents()) later += event.notify == LaterWork;
  EXPECT_EQ(later, 4u);
  EXPECT_FALSE(EventArmed(ConvertTransportPointers));
}

TEST_F(SelfTestTest, ReportsVanishWithoutStatusCodeProtocolButReachTheLog) {
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  fw.UninstallProtocol(fw.HandlesWith(kStatusCodeRuntimeProtocolGuid).at(0),
                       kStatusCodeRuntimeProtocolGuid);
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  answers.selfTest = {0x00, 0x58, 0x00};
  (void)SelfTestAndInstall();
  EXPECT_TRUE(gReports.empty());
  ASSERT_NE(Log(), nullptr);
  EXPECT_EQ(Log()->SelfTestCodesCount, 1u);
  EXPECT_EQ(Log()->SelfTestCodes[0], 0x00021000u);
}

// The reporter looks again before every report: a protocol that arrives
// during the self-test still gets the codes.
TEST_F(SelfTestTest, LateStatusCodeProtocolIsFound) {
  fw.UninstallProtocol(fw.HandlesWith(kStatusCodeRuntimeProtocolGuid).at(0),
                       kStatusCodeRuntimeProtocolGuid);
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  ASSERT_EQ(StatusCodeReporterProtocol(), nullptr);
  answers.selfTest = {0x00, 0x57, 0x01};
  BmcScript script = gBmc;
  gBmc = [&](const SentRequest &request, std::vector<uint8_t> &response) {
    if (request.command == 0x01) InstallStatusCodeProtocol();
    return script(request, response);
  };
  (void)SelfTestAndInstall();
  EXPECT_EQ(ReportedValues(), (std::vector<uint32_t>{0x0002100A, 0x00021001}));
}

// However an event of the record is closed, the variable that held its
// handle is cleared, so that no handle outlives its event.
struct RecordCloseCase {
  const char *name;
  void (*close)(EFI_EVENT event);
};

void PrintTo(const RecordCloseCase &c, std::ostream *os) { *os << c.name; }

class DriverEventRecordTest : public CoreTest,
                              public testing::WithParamInterface<RecordCloseCase> {};

void EFIAPI Unused(EFI_EVENT, void *) {}

TEST_P(DriverEventRecordTest, ClosingClearsTheHolder) {
  EFI_EVENT held = nullptr;
  EFI_EVENT other = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Unused, nullptr, &held), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Unused, nullptr, &other),
            EFI_SUCCESS);
  EFI_EVENT otherCopy = other;
  ASSERT_TRUE(TrackDriverEvent(held, &held));
  ASSERT_TRUE(TrackDriverEvent(other));
  GetParam().close(held);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(other, otherCopy) << "an event tracked without a holder leaves variables alone";
  size_t open = 0;
  for (const auto &event : fw.LiveEvents()) open += event.event != other;
  EXPECT_EQ(open, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Close, DriverEventRecordTest,
    testing::Values(RecordCloseCase{"CloseDriverEvent", [](EFI_EVENT e) { CloseDriverEvent(e); }},
                    RecordCloseCase{"CloseDriverEventIfOpen",
                                    [](EFI_EVENT e) { EXPECT_TRUE(CloseDriverEventIfOpen(e)); }},
                    RecordCloseCase{"CloseTrackedDriverEvents",
                                    [](EFI_EVENT) { CloseTrackedDriverEvents(); }}),
    [](const testing::TestParamInfo<RecordCloseCase> &info) {
      return std::string(info.param.name);
    });

// A notification whose protocol is already there runs inside
// CreateProtocolNotify's signal, finishes its work and closes its event
// through the record: the caller's holder must not keep the closed handle.
void EFIAPI FinishAtOnce(EFI_EVENT event, void *) { CloseDriverEvent(event); }

TEST_F(CoreTest, ProtocolNotifyFinishedInsideTheCallLeavesNoHandle) {
  static constexpr EFI_GUID kPresentGuid = {0x0C0FFEE0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static int present;
  fw.InstallProtocol(nullptr, kPresentGuid, &present);
  void *registration = nullptr;
  EFI_EVENT holder = reinterpret_cast<EFI_EVENT>(0x1);
  const uint32_t tracked = TrackedDriverEventCount();
  EFI_EVENT event = CreateProtocolNotify(&kPresentGuid, FinishAtOnce, &registration, &holder);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(holder, nullptr) << "the holder kept a closed event";
  EXPECT_EQ(TrackedDriverEventCount(), tracked);
  for (const auto &live : fw.LiveEvents()) EXPECT_NE(live.event, event);
}

// The firmware leaves the handle of an event it could not create undefined:
// a notification that cannot be created arms, signals and records nothing.

EFI_STATUS EFIAPI CreateEventFailingWithAHandle(uint32_t, EFI_TPL, EFI_EVENT_NOTIFY, void *,
                                                EFI_EVENT *event) {
  *event = &gUndefinedHandle;
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(CoreTest, ProtocolNotifyThatCannotBeCreatedArmsNothing) {
  EFI_BOOT_SERVICES *bootServices = gBS;
  EFI_BOOT_SERVICES failing = *bootServices;
  failing.CreateEvent = CreateEventFailingWithAHandle;
  gBS = &failing;
  static constexpr EFI_GUID kAnyGuid = {0x0BADF00D, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
  void *registration = nullptr;
  EFI_EVENT holder = reinterpret_cast<EFI_EVENT>(0x1);
  const size_t calls = fw.Calls().size();
  EXPECT_EQ(CreateProtocolNotify(&kAnyGuid, Unused, &registration, &holder), nullptr);
  // A caller that keeps no handle has no holder to clear.
  EXPECT_EQ(CreateProtocolNotify(&kAnyGuid, Unused, &registration), nullptr);
  gBS = bootServices;
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(registration, nullptr);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  EXPECT_EQ(fw.Calls().size(), calls) << "no service may be handed the undefined handle";
}

class StatusCodeReporterTest : public CoreTest {};

TEST_F(StatusCodeReporterTest, CreatesTwoNotifyEventsInTheirGroups) {
  EFI_EVENT exitEvent = nullptr;
  EFI_EVENT addressEvent = nullptr;
  EXPECT_EQ(StatusCodeReporterInitialize(&exitEvent, &addressEvent), EFI_SUCCESS);
  ASSERT_NE(exitEvent, nullptr);
  ASSERT_NE(addressEvent, nullptr);
  for (const auto &event : fw.LiveEvents()) {
    if (event.event != exitEvent && event.event != addressEvent) continue;
    EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(event.notifyTpl, TPL_NOTIFY);
    ASSERT_TRUE(event.group.has_value());
    EXPECT_EQ(GuidText(*event.group), event.event == exitEvent
                                          ? "27ABF055-B1B8-4C26-8048-748F37BAA2DF"
                                          : "13FA7698-C831-49C7-87EA-8F43FCC25196");
  }
  EXPECT_EQ(TrackedDriverEventCount(), 2u);
}

TEST_F(StatusCodeReporterTest, StopsLookingAfterExitBootServices) {
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  fw.ExitBootServices();
  EXPECT_TRUE(StatusCodeReporterBootServicesGone());
  StatusCodeReporterLocate();  // must not call a boot service now
  EXPECT_EQ(StatusCodeReporterReport(0x40000002, 0x00021000, &kIpmiDxeCallerIdGuid), EFI_NOT_READY);
}

// A protocol installed after every report of the boot is still found by
// the last look at ExitBootServices, and serves the reports made after it.
TEST_F(StatusCodeReporterTest, LateProtocolIsFoundAtExitBootServices) {
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  ASSERT_EQ(StatusCodeReporterProtocol(), nullptr);
  InstallStatusCodeProtocol();
  fw.ExitBootServices();
  EXPECT_NE(StatusCodeReporterProtocol(), nullptr);
  EXPECT_EQ(StatusCodeReporterReport(0x40000002, 0x00021000, &kIpmiDxeCallerIdGuid), EFI_SUCCESS);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].value, 0x00021000u);
}

// A status-code protocol installed without its function reports nothing,
// and the call does not go through the null pointer.
TEST_F(StatusCodeReporterTest, AProtocolWithoutReportStatusCodeIsNotCalled) {
  static EFI_STATUS_CODE_PROTOCOL empty = {};
  fw.InstallProtocol(nullptr, kStatusCodeRuntimeProtocolGuid, &empty);
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  ASSERT_EQ(StatusCodeReporterProtocol(), &empty);
  EXPECT_EQ(StatusCodeReporterReport(0x40000002, 0x00021000, &kIpmiDxeCallerIdGuid), EFI_NOT_READY);
}

TEST_F(StatusCodeReporterTest, CachedProtocolSurvivesExitAndIsConverted) {
  fw.SetPointerConversion(sim::SimFirmware::PointerConversion::AddVirtualOffset);
  InstallStatusCodeProtocol();
  (void)StatusCodeReporterInitialize(nullptr, nullptr);
  EFI_STATUS_CODE_PROTOCOL *protocol = StatusCodeReporterProtocol();
  ASSERT_NE(protocol, nullptr);
  fw.ExitBootServices();
  EXPECT_EQ(StatusCodeReporterReport(0x40000002, 0x00021001, &kIpmiDxeCallerIdGuid), EFI_SUCCESS);
  ASSERT_EQ(gReports.size(), 1u);
  fw.SetVirtualAddressMap();
  EXPECT_EQ(std::count(fw.ConvertedPointers().begin(), fw.ConvertedPointers().end(),
                       reinterpret_cast<uint64_t>(protocol)),
            1);
  EXPECT_EQ(reinterpret_cast<uint64_t>(StatusCodeReporterProtocol()),
            reinterpret_cast<uint64_t>(protocol) + sim::SimFirmware::kVirtualOffset);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

EFI_EVENT NewEvent() {
  EFI_EVENT event = nullptr;
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Unused, nullptr, &event),
            EFI_SUCCESS);
  return event;
}

// The record holds each event once, no null event, and no more than its
// capacity; an index outside it names no event.
TEST_F(CoreTest, EventRecordHoldsEachEventOnceUpToItsCapacity) {
  const uint32_t before = TrackedDriverEventCount();
  EXPECT_FALSE(TrackDriverEvent(nullptr));
  EFI_EVENT first = NewEvent();
  EFI_EVENT second = NewEvent();
  ASSERT_TRUE(TrackDriverEvent(first));
  ASSERT_TRUE(TrackDriverEvent(second));
  EXPECT_TRUE(TrackDriverEvent(first));
  EXPECT_TRUE(TrackDriverEvent(second));
  EXPECT_EQ(TrackedDriverEventCount(), before + 2);
  EXPECT_EQ(TrackedDriverEvent(before), first);
  EXPECT_EQ(TrackedDriverEvent(before + 1), second);
  EXPECT_EQ(TrackedDriverEvent(before + 2), nullptr);
  while (TrackedDriverEventCount() < kMaxDriverEvents) ASSERT_TRUE(TrackDriverEvent(NewEvent()));
  EFI_EVENT spare = NewEvent();
  EXPECT_FALSE(TrackDriverEvent(spare));
  EXPECT_EQ(TrackedDriverEventCount(), kMaxDriverEvents);
  CloseTrackedDriverEvents();
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  EXPECT_EQ(gBS->CloseEvent(spare), EFI_SUCCESS);
}

// The record is unwound newest first, the reverse of the order in which
// the events were created.
std::vector<EFI_EVENT> gClosed;
EFI_BOOT_SERVICES *gRealBootServices = nullptr;
EFI_STATUS EFIAPI RecordClose(EFI_EVENT event) {
  gClosed.push_back(event);
  return gRealBootServices->CloseEvent(event);
}

TEST_F(CoreTest, EventRecordClosesNewestFirst) {
  EFI_EVENT a = NewEvent();
  EFI_EVENT b = NewEvent();
  EFI_EVENT c = NewEvent();
  for (EFI_EVENT e : {a, b, c}) ASSERT_TRUE(TrackDriverEvent(e));
  gRealBootServices = gBS;
  EFI_BOOT_SERVICES recording = *gBS;
  recording.CloseEvent = RecordClose;
  gBS = &recording;
  gClosed.clear();
  CloseTrackedDriverEvents();
  gBS = gRealBootServices;
  EXPECT_EQ(gClosed, (std::vector<EFI_EVENT>{c, b, a}));
}

// Without boot services the record still lets its events go.
TEST_F(CoreTest, EventRecordForgetsWithoutBootServices) {
  EFI_EVENT a = NewEvent();
  EFI_EVENT b = NewEvent();
  EFI_EVENT c = NewEvent();
  EFI_EVENT held = a;
  ASSERT_TRUE(TrackDriverEvent(a, &held));
  ASSERT_TRUE(TrackDriverEvent(b));
  ASSERT_TRUE(TrackDriverEvent(c));
  const uint32_t count = TrackedDriverEventCount();
  EFI_BOOT_SERVICES *bootServices = gBS;
  gBS = nullptr;
  CloseDriverEvent(a);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(CloseDriverEventIfOpen(b));
  CloseTrackedDriverEvents();
  gBS = bootServices;
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  EXPECT_LT(0u, count);
  for (EFI_EVENT e : {a, b, c}) EXPECT_EQ(gBS->CloseEvent(e), EFI_SUCCESS);
}

// Copies between overlapping areas keep the source's bytes in either
// direction; the comparison gives the sign of the first difference.
TEST(MemTest, OverlappingCopiesAndComparisonSigns) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CopyMem(bytes + 2, bytes, 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  uint8_t again[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CopyMem(again, again + 2, 5);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 8), (std::vector<uint8_t>{3, 4, 5, 6, 7, 6, 7, 8}));
  const uint8_t low[2] = {1, 2};
  const uint8_t high[2] = {1, 5};
  EXPECT_LT(CompareMem(low, high, 2), 0);
  EXPECT_GT(CompareMem(high, low, 2), 0);
  EXPECT_EQ(CompareMem(low, low, 2), 0);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

// Without boot services, or with a table that lacks LocateProtocol, the
// reporter finds nothing and creates nothing.
TEST_F(CoreTest, ReporterWithoutBootServicesOrLocateFindsNothing) {
  EFI_EVENT exitEvent = reinterpret_cast<EFI_EVENT>(0x1);
  EFI_EVENT addressEvent = reinterpret_cast<EFI_EVENT>(0x1);
  EFI_BOOT_SERVICES *bootServices = gBS;
  gBS = nullptr;
  EXPECT_EQ(StatusCodeReporterInitialize(&exitEvent, &addressEvent), EFI_NOT_READY);
  EXPECT_EQ(exitEvent, nullptr);
  EXPECT_EQ(addressEvent, nullptr);
  EFI_BOOT_SERVICES noLocate = *bootServices;
  noLocate.LocateProtocol = nullptr;
  gBS = &noLocate;
  StatusCodeReporterLocate();
  gBS = bootServices;
  EXPECT_EQ(StatusCodeReporterProtocol(), nullptr);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// Events that cannot be created are reported as null to the caller.
TEST_F(CoreTest, ReporterEventsThatCannotBeCreatedComeBackNull) {
  EFI_EVENT exitEvent = reinterpret_cast<EFI_EVENT>(0x1);
  EFI_EVENT addressEvent = reinterpret_cast<EFI_EVENT>(0x1);
  fw.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, 1, true);
  EXPECT_EQ(StatusCodeReporterInitialize(&exitEvent, &addressEvent), EFI_OUT_OF_RESOURCES);
  fw.FailService("CreateEventEx", EFI_SUCCESS);
  EXPECT_EQ(exitEvent, nullptr);
  EXPECT_EQ(addressEvent, nullptr);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// Without a located protocol, or without runtime services, the address
// change converts nothing.
TEST_F(CoreTest, ReporterAddressChangeWithoutProtocolOrRuntimeServicesConvertsNothing) {
  ASSERT_EQ(StatusCodeReporterInitialize(nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(StatusCodeReporterProtocol(), nullptr);
  StatusCodeReporterOnVirtualAddressChange(nullptr, nullptr);
  InstallStatusCodeProtocol();
  StatusCodeReporterLocate();
  ASSERT_NE(StatusCodeReporterProtocol(), nullptr);
  EFI_STATUS_CODE_PROTOCOL *located = StatusCodeReporterProtocol();
  EFI_RUNTIME_SERVICES *runtimeServices = gRT;
  gRT = nullptr;
  StatusCodeReporterOnVirtualAddressChange(nullptr, nullptr);
  gRT = runtimeServices;
  EXPECT_EQ(StatusCodeReporterProtocol(), located);
  EXPECT_TRUE(fw.ConvertedPointers().empty());
}

}  // namespace
}  // namespace coretest
