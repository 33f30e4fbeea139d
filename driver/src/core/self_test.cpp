// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/self_test.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/protocol_notify.h"
#include "base/status_code_reporter.h"
#include "core/readiness_wait.h"
#include "core/transport.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/boot_override.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/cmos_clear.h"
#include "housekeeping/firmware_error_sel.h"
#include "housekeeping/sel_time.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "interfaces/kcs.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "uefi/protocols/smbios.h"
#include "uefi/protocols/well_known_guids.h"

const uint32_t SelfTestErrorCodes[8] = {
    0x0002100A,  // bit 0: controller operational firmware corrupted
    0x00021009,  // bit 1: controller update boot-block firmware corrupted
    0x00021008,  // bit 2: internal use area of the BMC FRU corrupted
    0x00021007,  // bit 3: SDR repository empty
    0x00021006,  // bit 4: IPMB signal lines do not respond
    0x00021005,  // bit 5: cannot access the BMC FRU device
    0x00021004,  // bit 6: cannot access the SDR repository
    0x00021003,  // bit 7: cannot access the SEL device
};

namespace {

// The handle that carries every protocol of the driver, null until the
// first installation creates it.
EFI_HANDLE mIpmiDriverHandle = nullptr;

// Module state of the self-test: what it armed and installed, so that the
// entry point can withdraw it when the image is about to go away. Each event
// handle is cleared when its event is closed, by whoever closes it.
struct SelfTestState {
  EFI_EVENT RtcEvent;
  EFI_EVENT SpmiEvent;
  EFI_EVENT SmbiosEvent;
  EFI_EVENT CmosClearEvent;  // the CMOS-clear check waiting for a lower TPL
  EFI_EVENT AddressChangeEvent;
  void *RtcRegistration;
  void *SmbiosRegistration;
  BmcSelfTestLog *Log;                // installed log, null when none
  BmcSettingsProtocol *Settings;      // installed settings block, null when none
  IpmiTransport *InstalledTransport;  // installed transport interface, null when none
  EFI_STATUS Result;                  // what the run returned
};
SelfTestState mSelfTest;

struct CodeList {
  uint32_t Count;
  uint32_t Codes[kSelfTestLogMaxCodes];

  void Append(uint32_t code) {
    if (Count < kSelfTestLogMaxCodes) Codes[Count++] = code;
  }
};

[[nodiscard]] EFI_STATUS Install(const EFI_GUID *guid, void *interface) {
  return gBS->InstallProtocolInterface(&mIpmiDriverHandle, guid, EFI_NATIVE_INTERFACE, interface);
}

// True when the interface is no longer installed (so it may be freed).
bool Uninstall(const EFI_GUID *guid, void *interface) {
  if (mIpmiDriverHandle == nullptr) return false;
  return !EfiError(gBS->UninstallProtocolInterface(mIpmiDriverHandle, guid, interface));
}

// The event is kept in *holder until it is closed.
void Track(EFI_EVENT event, EFI_EVENT *holder) {
  *holder = event;
  TrackDriverEvent(event, holder);
}

// A handler that has done its work has closed its own event already, and
// the record cleared the handle then.
void CloseArmed(EFI_EVENT *event) {
  CloseDriverEventIfOpen(*event);
  *event = nullptr;
}

// The caller's TPL: raising to TPL_HIGH_LEVEL returns it, and restoring it
// at once changes nothing.
EFI_TPL CurrentTpl() {
  const EFI_TPL tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(tpl);
  return tpl;
}

// The CMOS-clear check, once the TPL has dropped to TPL_CALLBACK. Closed
// first: the check may end in a warm reset that does not return.
void EFIAPI RunCmosClearCheck(EFI_EVENT event, void *) {
  CloseDriverEvent(event);
  // A notification has no caller to tell; a failed check leaves the request
  // with the BMC for the next boot.
  CheckCmosClearAndBootOverride(&mIpmiDriverHandle);
}

// The CMOS-clear check reads and writes variables, which UEFI allows only
// up to TPL_CALLBACK. On the deferred start the self-test runs at
// TPL_NOTIFY, inside another driver's protocol installation: the check then
// runs from a TPL_CALLBACK event as soon as the TPL drops. Without that
// event it is skipped for this boot; the BMC keeps the request for the next.
void StartCmosClearCheck() {
  if (CurrentTpl() <= TPL_CALLBACK) {
    // The self-test's outcome does not depend on it: a failed check leaves
    // the request with the BMC for the next boot. The boot-device request
    // uses the same read of the flags.
    CheckCmosClearAndBootOverride(&mIpmiDriverHandle);
    return;
  }
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunCmosClearCheck, nullptr, &event))) {
    return;
  }
  Track(event, &mSelfTest.CmosClearEvent);
  // SignalEvent fails only for a handle that is not an event.
  (void)gBS->SignalEvent(event);
}

[[nodiscard]] EFI_STATUS RunSelfTestAndInstall() {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr) return EFI_NOT_READY;
  IpmiTransport *transport = &instance->Transport;

  // The mark comes first: a notification arriving during the self-test must
  // not start it again.
  transport->Revision = kIpmiTransportRevision;

  // Get Self Test Results, back to back; the bypass pad gives up early.
  uint8_t result[3] = {};
  EFI_STATUS sendStatus = EFI_NOT_READY;
  bool answered = false;
  for (uint32_t attempt = 0; attempt < kSelfTestAttempts; ++attempt) {
    ZeroMem(result, sizeof(result));
    uint8_t size = sizeof(result);
    sendStatus = transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetSelfTestResults,
                                        nullptr, 0, result, &size);
    if (!EfiError(sendStatus)) {
      answered = true;
      break;
    }
    if (IsWaitBypassed()) break;
  }

  CodeList codes = {};
  if (!answered) {
    // No interface there is not a communication error, and the operator is
    // told so once.
    const bool absent =
        instance->InterfaceType == InterfaceTypeKcs && KcsFoundAbsent(&instance->Area);
    codes.Append(absent ? kBmcCodeInterfaceAbsent : kBmcCodeCommunicationError);
    instance->BmcStatus = BmcStatusHardFail;
  } else {
    // Byte 0 is the completion code, not inspected: the back-ends already
    // turned failing codes into errors.
    switch (result[1]) {
      case kSelfTestPassed:
      case kSelfTestNotImplemented:
      case kSelfTestNoError:
        instance->BmcStatus = BmcStatusOk;
        break;
      case kSelfTestCorruptedData:
        instance->BmcStatus = BmcStatusSoftFail;
        break;
      default:  // 0x58 and every value without a defined meaning
        instance->BmcStatus = BmcStatusHardFail;
        break;
    }
  }
  if (instance->BmcStatus == BmcStatusSoftFail) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if ((result[2] & (1u << bit)) != 0) codes.Append(SelfTestErrorCodes[bit]);
    }
    codes.Append(kBmcCodeSoftFail);
  } else if (instance->BmcStatus == BmcStatusHardFail) {
    codes.Append(kBmcCodeHardFail);
  }

  uint8_t deviceId[16] = {};
  EFI_STATUS deviceIdStatus = EFI_DEVICE_ERROR;  // a hard-failed BMC is not asked
  if (instance->BmcStatus != BmcStatusHardFail) {
    // CreateProtocolNotify records the event itself, before its first signal.
    CreateProtocolNotify(&kRealTimeClockArchProtocolGuid, OnRtcReady, &mSelfTest.RtcRegistration,
                         &mSelfTest.RtcEvent);
    deviceIdStatus = GetDeviceId(transport, deviceId);
    if (!EfiError(deviceIdStatus) && instance->BmcStatus == BmcStatusUpdateMode) {
      codes.Append(kBmcCodeUpdateInProgress);
    }
  }

  for (uint32_t i = 0; i < codes.Count; ++i) {
    StatusCodeReporterLocate();
    // A code nobody receives is still in the log installed below.
    (void)StatusCodeReporterReport(kBmcStatusCodeType, codes.Codes[i], &kIpmiDxeCallerIdGuid);
  }

  // The log: losing it (no memory) loses nothing else.
  EFI_STATUS logStatus = EFI_OUT_OF_RESOURCES;
  auto *log =
      static_cast<BmcSelfTestLog *>(AllocateZeroPool(EfiBootServicesData, sizeof(BmcSelfTestLog)));
  if (log != nullptr) {
    if (!EfiError(deviceIdStatus)) {
      log->DeviceIdValid = 1;
      CopyMem(log->DeviceIdResponse, deviceId, sizeof(log->DeviceIdResponse));
    }
    log->BmcStatus = instance->BmcStatus;
    log->SelfTestCodesCount = codes.Count;
    CopyMem(log->SelfTestCodes, codes.Codes, sizeof(log->SelfTestCodes));
    logStatus = Install(&kBmcSelfTestLogProtocolGuid, log);
    if (EfiError(logStatus)) {
      FreePoolBuffer(log);
    } else {
      mSelfTest.Log = log;
    }
  }

  DebugConsoleLine("SelfTestAndInstall: BmcStatus %u", instance->BmcStatus);
  if (instance->BmcStatus == BmcStatusHardFail) {
    return log != nullptr ? logStatus : sendStatus;
  }

  // SPMI: on every installation of the ACPI 2.0 table, and once now.
  EFI_EVENT spmiEvent = nullptr;
  if (!EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallSpmiTables, nullptr,
                                   &kAcpi20TableGuid, &spmiEvent))) {
    Track(spmiEvent, &mSelfTest.SpmiEvent);
  } else {
    spmiEvent = nullptr;
  }
  InstallSpmiTables(spmiEvent, nullptr);

  CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &mSelfTest.SmbiosRegistration,
                       &mSelfTest.SmbiosEvent);

  StartCmosClearCheck();

  EFI_STATUS status = Install(&kIpmiTransportProtocolGuid, transport);
  if (EfiError(status)) {
    // The armed handlers reach the instance: withdraw them before it goes.
    CloseArmed(&mSelfTest.RtcEvent);
    CloseArmed(&mSelfTest.SpmiEvent);
    CloseArmed(&mSelfTest.SmbiosEvent);
    CloseArmed(&mSelfTest.CmosClearEvent);
    ShutdownBackEnds();
    gIpmiInstance = nullptr;
    FreePoolBuffer(instance);
    return status;
  }
  mSelfTest.InstalledTransport = transport;

  // The boot duties the board profile switches on: the watchdog at
  // ReadyToBoot and firmware errors in the SEL.
  ArmBootWatchdog();
  ArmFirmwareErrorSel();

  auto *settings = static_cast<BmcSettingsProtocol *>(
      AllocateZeroPool(EfiRuntimeServicesData, sizeof(BmcSettingsProtocol)));
  if (settings != nullptr) {
    settings->GetBmcInfo = GetBmcInfo;
    settings->GetBmcSettings = GetBmcSettings;
    settings->SetBmcSettings = SetBmcSettings;
    if (EfiError(Install(&kBmcSettingsProtocolGuid, settings))) {
      FreePoolBuffer(settings);
    } else {
      mSelfTest.Settings = settings;
    }
  }

  // Runtime requests drive the command-activity pad only where its pages
  // could be declared; a board that cannot just loses the pad then.
  (void)TransportDeclareRuntimeMmio();

  EFI_EVENT addressEvent = nullptr;
  status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConvertTransportPointers, nullptr,
                              &kEventGroupVirtualAddressChangeGuid, &addressEvent);
  if (!EfiError(status)) Track(addressEvent, &mSelfTest.AddressChangeEvent);
  return status;
}

}  // namespace

void ResetSelfTestState() {
  mIpmiDriverHandle = nullptr;
  ZeroMem(&mSelfTest, sizeof(mSelfTest));
  ResetBootWatchdogState();
  ResetFirmwareErrorSelState();
  ResetBootOverrideState();
}

EFI_STATUS SelfTestAndInstall() {
  mSelfTest.Result = RunSelfTestAndInstall();
  return mSelfTest.Result;
}

EFI_STATUS SelfTestResult() { return mSelfTest.Result; }

EFI_HANDLE IpmiDriverHandle() { return mIpmiDriverHandle; }

void WithdrawSelfTestNotifications() {
  CloseArmed(&mSelfTest.RtcEvent);
  CloseArmed(&mSelfTest.SpmiEvent);
  CloseArmed(&mSelfTest.SmbiosEvent);
  CloseArmed(&mSelfTest.CmosClearEvent);
  CloseArmed(&mSelfTest.AddressChangeEvent);
  WithdrawBootWatchdog();
  WithdrawFirmwareErrorSel();
}

bool WithdrawSelfTestInstallations() {
  if (gBS == nullptr) return mSelfTest.InstalledTransport == nullptr;
  if (mSelfTest.InstalledTransport != nullptr) {
    // One that stays installed (another driver holds it) lives in the
    // instance and reaches the back-ends: the image must stay, and with it
    // everything else it installed.
    if (!Uninstall(&kIpmiTransportProtocolGuid, mSelfTest.InstalledTransport)) return false;
    mSelfTest.InstalledTransport = nullptr;
  }
  if (mSelfTest.Settings != nullptr) {
    // An interface that could not be uninstalled must stay valid.
    if (Uninstall(&kBmcSettingsProtocolGuid, mSelfTest.Settings)) {
      FreePoolBuffer(mSelfTest.Settings);
    }
    mSelfTest.Settings = nullptr;
  }
  // A record that stays installed stays valid (it is only data).
  (void)WithdrawBootOverride(mIpmiDriverHandle);
  if (mSelfTest.Log != nullptr) {
    if (Uninstall(&kBmcSelfTestLogProtocolGuid, mSelfTest.Log)) FreePoolBuffer(mSelfTest.Log);
    mSelfTest.Log = nullptr;
  }
  return true;
}
