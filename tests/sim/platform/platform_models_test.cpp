// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform protocol models, used through the protocol records as the
// driver uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/platform/arch_protocols.h"
#include "sim/platform/pcd.h"
#include "sim/platform/post_message.h"
#include "sim/platform/rsc_router.h"
#include "sim/platform/status_code.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using sim::FirmwareViolation;
using ::testing::ElementsAre;

// Drives the platform protocol models on a simulated firmware: a test configures and installs a
// model, looks its protocol up by GUID, calls through the record and checks what the model
// recorded. Tests about refusals or separate instances may skip the lookup and take the record
// from the model itself. Firmware and models share the fixture's clock, so a report's time is
// whatever the test advanced to. The router and clock-arrival tests use plain callback functions
// that report through globals, which a test must reset before the first call.
class PlatformModelTest : public ::testing::Test {
 protected:
  // A failed lookup is only recorded, because ASSERT_* cannot be used in a function that returns a
  // value; the caller then gets the pointer as it stands. Nothing checks T against the GUID, so
  // the caller must pair them correctly.
  template <typename T>
  T *Locate(const EFI_GUID &guid) {
    void *interface = nullptr;
    EXPECT_EQ(fw.BootServices()->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    return static_cast<T *>(interface);
  }

  // Must stay declared before fw: members are constructed in declaration order, fw is initialised
  // from the clock, and the reverse order of destruction lets the clock outlive it.
  sim::VirtualClock clock;
  sim::SimFirmware fw{clock};
};

TEST_F(PlatformModelTest, StatusCodeReportsAreRecordedWithTimeAndCaller) {
  sim::StatusCodeModel model(clock);
  model.Install(fw);
  auto *protocol = Locate<EFI_STATUS_CODE_PROTOCOL>(kStatusCodeRuntimeProtocolGuid);
  ASSERT_EQ(protocol, model.Protocol());
  // Moves the time off its starting value, so that the 1234 checked below can only come from the
  // clock.
  clock.AdvanceNs(1234);
  EXPECT_EQ(protocol->ReportStatusCode(0x40000002, 0x00021002, 0, &kIpmiDxeCallerIdGuid, nullptr),
            EFI_SUCCESS);
  // The payload must follow the header directly: the header gives its own size and then 4 for the
  // bytes after it. The report therefore has to keep header size plus 4 bytes, the last of them 6.
  struct {
    EFI_STATUS_CODE_DATA header;
    uint8_t payload[4];
  } data = {{sizeof(EFI_STATUS_CODE_DATA), 4, {}}, {9, 8, 7, 6}};
  protocol->ReportStatusCode(2, 0x00021000, 3, nullptr, &data.header);

  const auto &reports = model.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, 0x40000002u);
  EXPECT_EQ(reports[0].value, 0x00021002u);
  EXPECT_EQ(reports[0].instance, 0u);
  ASSERT_TRUE(reports[0].callerId.has_value());
  EXPECT_TRUE(GuidEqual(*reports[0].callerId, kIpmiDxeCallerIdGuid));
  EXPECT_EQ(reports[0].data, nullptr);
  EXPECT_EQ(reports[0].timeNs, 1234u);
  // A null caller GUID is recorded as absent, not as a GUID of zeros.
  EXPECT_FALSE(reports[1].callerId.has_value());
  EXPECT_EQ(reports[1].instance, 3u);
  ASSERT_EQ(reports[1].dataBytes.size(), sizeof(EFI_STATUS_CODE_DATA) + 4);
  EXPECT_EQ(reports[1].dataBytes.back(), 6);
  EXPECT_THAT(model.Values(), ElementsAre(0x00021002u, 0x00021000u));
}

// The protocol functions receive no pointer to their record, so a model must be told apart by the
// function pointer called. Two live models of one type show that calls do not land in the wrong
// one.
TEST_F(PlatformModelTest, ModelsWithoutThisStillKeepTheirOwnRecords) {
  sim::StatusCodeModel first(clock), second(clock);
  first.Protocol()->ReportStatusCode(2, 1, 0, nullptr, nullptr);
  second.Protocol()->ReportStatusCode(2, 2, 0, nullptr, nullptr);
  second.Protocol()->ReportStatusCode(2, 3, 0, nullptr, nullptr);
  EXPECT_THAT(first.Values(), ElementsAre(1u));
  EXPECT_THAT(second.Values(), ElementsAre(2u, 3u));

  sim::PcdModel a(clock), b(clock);
  b.SetUsbBulkTimeout(250);
  // Token 20 reads the USB bulk timeout; the 250 set on b must not reach a, which keeps the
  // default.
  EXPECT_EQ(a.Protocol()->Get16(20), sim::PcdModel::kDefaultUsbBulkTimeoutMs);
  EXPECT_EQ(b.Protocol()->Get16(20), 250);
}

// What the router's callbacks received: the value and the TPL they ran at.
struct RoutedCall {
  EFI_STATUS_CODE_VALUE value;
  EFI_TPL tpl;
};
// A handler gets no context argument, so its results can only leave through a global.
std::vector<RoutedCall> gRouted;
// Must point at a live firmware before a handler runs, since RecordRouted dereferences it without
// a check.
sim::SimFirmware *gRoutingFirmware = nullptr;

EFI_STATUS EFIAPI RecordRouted(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE value, uint32_t,
                               EFI_GUID *, EFI_STATUS_CODE_DATA *) {
  gRouted.push_back({value, gRoutingFirmware->CurrentTpl()});
  return EFI_SUCCESS;
}

// A second function is needed because the router refuses to register the same one twice. The added
// 0x1000 marks its entries: value 3 is logged as 0x1003.
EFI_STATUS EFIAPI RecordRoutedToo(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                  uint32_t instance, EFI_GUID *caller, EFI_STATUS_CODE_DATA *data) {
  return RecordRouted(type, value + 0x1000, instance, caller, data);
}

// The router passes every report to its handlers: at once when the TPL of
// the report is not above the handler's, otherwise from an event at the
// handler's TPL; after ExitBootServices only to TPL_HIGH_LEVEL handlers.
TEST_F(PlatformModelTest, TheRouterPassesReportsToItsHandlersAtTheirTpl) {
  gRouted.clear();
  gRoutingFirmware = &fw;
  sim::StatusCodeModel codes(clock);
  sim::RscRouter router(fw);
  codes.SetRouter(&router);
  codes.Install(fw);
  router.Install();
  auto *rsc = Locate<EFI_RSC_HANDLER_PROTOCOL>(kRscHandlerProtocolGuid);
  ASSERT_EQ(rsc, router.Protocol());
  EXPECT_EQ(rsc->Register(nullptr, TPL_CALLBACK), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rsc->Register(RecordRouted, TPL_CALLBACK), EFI_SUCCESS);
  // The refused second registration must not change the handler's TPL; the deferred call below
  // still runs at TPL_CALLBACK.
  EXPECT_EQ(rsc->Register(RecordRouted, TPL_HIGH_LEVEL), EFI_ALREADY_STARTED);
  EXPECT_EQ(rsc->Register(RecordRoutedToo, TPL_HIGH_LEVEL), EFI_SUCCESS);
  auto *report = Locate<EFI_STATUS_CODE_PROTOCOL>(kStatusCodeRuntimeProtocolGuid);

  // Reported at TPL_APPLICATION, below both handlers' levels, so both run at once and log two
  // entries at the reporter's TPL.
  report->ReportStatusCode(0x80000002, 1, 0, nullptr, nullptr);
  const EFI_TPL old = fw.BootServices()->RaiseTPL(TPL_NOTIFY);
  // TPL_NOTIFY is above TPL_CALLBACK but below TPL_HIGH_LEVEL, so only RecordRoutedToo runs now
  // and the log grows from two entries to three.
  report->ReportStatusCode(0x80000002, 2, 0, nullptr, nullptr);
  ASSERT_EQ(gRouted.size(), 3u) << "the TPL_CALLBACK handler waits";
  // Dropping the TPL runs the waiting event inside RestoreTPL, which adds the fourth entry.
  fw.BootServices()->RestoreTPL(old);
  EXPECT_THAT(std::vector<EFI_TPL>({gRouted[0].tpl, gRouted[1].tpl, gRouted[2].tpl}),
              ElementsAre(TPL_APPLICATION, TPL_APPLICATION, TPL_NOTIFY));
  ASSERT_EQ(gRouted.size(), 4u);
  EXPECT_EQ(gRouted[3].value, 2u);
  EXPECT_EQ(gRouted[3].tpl, TPL_CALLBACK);
  EXPECT_EQ(router.Deliveries(), 4u);

  EXPECT_EQ(rsc->Unregister(RecordRouted), EFI_SUCCESS);
  EXPECT_EQ(rsc->Unregister(RecordRouted), EFI_NOT_FOUND);
  EXPECT_EQ(rsc->Unregister(nullptr), EFI_INVALID_PARAMETER);
  // Registered again so that its silence after ExitBootServices is due to its TPL and not to the
  // Unregister above.
  EXPECT_EQ(rsc->Register(RecordRouted, TPL_CALLBACK), EFI_SUCCESS);
  fw.ExitBootServices();
  gRouted.clear();
  report->ReportStatusCode(0x80000002, 3, 0, nullptr, nullptr);
  ASSERT_EQ(gRouted.size(), 1u) << "only the TPL_HIGH_LEVEL handler after ExitBootServices";
  EXPECT_EQ(gRouted[0].value, 0x1003u);
  EXPECT_EQ(codes.Reports().size(), 3u);
  // The global outlives the fixture's firmware and must not keep pointing at it.
  gRoutingFirmware = nullptr;
}

TEST_F(PlatformModelTest, TheRouterCanRefuseHandlers) {
  sim::RscRouter router(fw);
  // The string is the 64-bit form of EFI_OUT_OF_RESOURCES: the error bit 63 plus code 9.
  router.Configure(nlohmann::json::parse(R"({"registerStatus": "0x8000000000000009"})"));
  EXPECT_EQ(router.Register(RecordRouted, TPL_HIGH_LEVEL), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(router.Handlers().empty());
  EXPECT_EQ(router.RegisterCalls(), 1u);
  EXPECT_THROW(router.Configure(nlohmann::json::parse(R"({"status": 1})")), std::runtime_error);
  // TPL_HIGH_LEVEL is 31, so 32 is no valid TPL. It throws even though a refusal status is
  // configured, so the bad level takes precedence over that status.
  EXPECT_THROW(router.Register(RecordRouted, 32), FirmwareViolation);
}

TEST_F(PlatformModelTest, PcdTokensReadWriteAndRecord) {
  sim::PcdModel model(clock);
  // Tokens are keyed by their number as a string and sized in bytes; 70000 does not fit in 16
  // bits, so token 30 needs size 4.
  model.Configure(nlohmann::json::parse(R"({"usbBulkTimeoutMs": 1500,
                                             "tokens": {"30": {"size": 4, "value": 70000}}})"));
  model.Install(fw);
  auto *pcd = Locate<PCD_PROTOCOL>(kPcdProtocolGuid);
  EXPECT_EQ(pcd->Get16(20), 1500);
  EXPECT_EQ(pcd->Get32(30), 70000u);
  EXPECT_EQ(pcd->Set8(21, 6), EFI_SUCCESS);
  EXPECT_EQ(pcd->Get8(21), 6);
  EXPECT_EQ(model.Value(21), 6u);
  EXPECT_EQ(pcd->Set16(21, 1), EFI_INVALID_PARAMETER);  // token 21 is 8-bit
  EXPECT_EQ(pcd->Set8(99, 1), EFI_NOT_FOUND);
  EXPECT_EQ(pcd->GetSize(20), 2u);
  // The refused Set16 leaves no trace among the writes of token 21.
  EXPECT_THAT(model.Writes(21), ElementsAre(6u));
  const auto &accesses = model.Accesses();
  ASSERT_GE(accesses.size(), 3u);
  EXPECT_EQ(accesses[0].member, "Get16");
  EXPECT_EQ(accesses[0].token, 20u);
  EXPECT_EQ(accesses[0].value, 1500u);
  EXPECT_EQ(accesses[2].member, "Set8");
}

// A getter returns the value itself and has no status to fail with, so a wrong width or unknown
// token throws here, where a setter returns an error.
TEST_F(PlatformModelTest, PcdMisuseIsLoud) {
  sim::PcdModel model(clock);
  PCD_PROTOCOL *pcd = model.Protocol();
  EXPECT_THROW(pcd->Get8(20), FirmwareViolation);   // 16-bit token
  EXPECT_THROW(pcd->Get16(77), FirmwareViolation);  // unknown token
  EXPECT_THROW(pcd->Get8Ex(&kPcdProtocolGuid, 20), FirmwareViolation);
  EXPECT_THROW(pcd->SetSku(1), FirmwareViolation);
  // In order: an unknown key, a timeout above the 16-bit limit of 65535, an unknown token field,
  // and a size that is no integer width.
  const char *bad[] = {R"({"usbBulkTimeout": 5})", R"({"usbBulkTimeoutMs": 70000})",
                       R"({"tokens": {"5": {"width": 1}}})", R"({"tokens": {"5": {"size": 3}}})"};
  for (const char *config : bad) {
    EXPECT_ANY_THROW(model.Configure(nlohmann::json::parse(config))) << config;
  }
}

TEST_F(PlatformModelTest, PostMessageRecordsCallsAndTheTextsShown) {
  sim::PostMessageModel model(clock);
  model.Install(fw);
  auto *pm = Locate<PostMessageProtocol>(kPostMessageProtocolGuid);
  pm->Control(pm, 2, 0, 0);
  pm->ShowText(pm, 1, "0xFF : Waiting for BMC Initializing... (255sec)");
  pm->Control(pm, 7, 0, 0);
  pm->ShowText(pm, 1, "stray");  // outside the three-call sequence
  pm->Control(pm, 2, 0, 0);
  pm->ShowText(pm, 1, "done");
  pm->Control(pm, 7, 0, 0);
  EXPECT_THAT(model.Texts(),
              ElementsAre("0xFF : Waiting for BMC Initializing... (255sec)", "stray", "done"));
  // A text counts as shown only between Control with 2 and Control with 7, so "stray" appears in
  // Texts but not here.
  EXPECT_THAT(model.ShownTexts(),
              ElementsAre("0xFF : Waiting for BMC Initializing... (255sec)", "done"));
  ASSERT_EQ(model.Calls().size(), 7u);
  // Calls are identified by number: 4 for Control and 2 for ShowText.
  EXPECT_EQ(model.Calls()[0].member, 4);
  EXPECT_EQ(model.Calls()[0].value, 2);
  EXPECT_EQ(model.Calls()[1].member, 2);
  EXPECT_EQ(pm->ShowText(pm, 1, nullptr), EFI_INVALID_PARAMETER);

  PostMessageProtocol stranger = *pm;  // a copy is not the protocol
  // The copy holds the same function pointers, so only its address can give it away.
  EXPECT_THROW(pm->ShowText(&stranger, 1, "x"), FirmwareViolation);
  auto reserved = reinterpret_cast<void(EFIAPI *)()>(pm->Reserved3);
  EXPECT_THROW(reserved(), FirmwareViolation);
  EXPECT_THROW(model.Configure(nlohmann::json::parse(R"({"colour": 1})")), std::runtime_error);
}

int gRtcNotifications = 0;
void EFIAPI CountRtc(EFI_EVENT, void *) { ++gRtcNotifications; }

TEST_F(PlatformModelTest, ArchProtocolsCanArriveLaterAndWakeTheirWaiters) {
  gRtcNotifications = 0;
  EFI_EVENT event = nullptr;
  void *key = nullptr;
  auto *bs = fw.BootServices();
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &CountRtc, nullptr, &event),
            EFI_SUCCESS);
  // Registered before the protocols exist, so that their later installation is what signals the
  // event.
  ASSERT_EQ(bs->RegisterProtocolNotify(&kRealTimeClockArchProtocolGuid, event, &key), EFI_SUCCESS);
  sim::ArchProtocols arch(fw);
  arch.InstallReset();
  // Installing a different protocol must not wake this waiter.
  EXPECT_EQ(gRtcNotifications, 0);
  EXPECT_TRUE(arch.ResetInstalled());
  EXPECT_FALSE(arch.RealTimeClockInstalled());
  arch.InstallRealTimeClock();
  EXPECT_EQ(gRtcNotifications, 1);
  void *rtc = nullptr;
  // Searching with the registration key instead of null asks for what arrived since the
  // registration.
  EXPECT_EQ(bs->LocateProtocol(&kRealTimeClockArchProtocolGuid, key, &rtc), EFI_SUCCESS);
  EXPECT_NE(rtc, nullptr);
  EXPECT_NE(fw.FindProtocol(kResetArchProtocolGuid), nullptr);
  EXPECT_THROW(arch.InstallRealTimeClock(), std::logic_error);
}

}  // namespace
