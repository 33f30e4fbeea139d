#include "core/self_test.h"

#include "core/driver_events.h"
#include "core/driver_globals.h"
#include "core/mem.h"
#include "core/pool.h"
#include "core/protocol_notify.h"
#include "core/readiness_wait.h"
#include "core/status_code_reporter.h"
#include "core/transport.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/cmos_clear.h"
#include "housekeeping/firmware_error_sel.h"
#include "housekeeping/sel_time.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "platform/protocols/smbios.h"
#include "platform/protocols/well_known_guids.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"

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

EFI_HANDLE gIpmiDriverHandle = nullptr;

namespace {

// Module state of the self-test: what it armed and installed, so that the
// entry point can withdraw it when the image is about to go away.
struct SelfTestState {
  EFI_EVENT RtcEvent;
  EFI_EVENT SpmiEvent;
  EFI_EVENT SmbiosEvent;
  EFI_EVENT AddressChangeEvent;
  void *RtcRegistration;
  void *SmbiosRegistration;
  BmcSelfTestLog *Log;                // installed log, null when none
  BmcSettingsProtocol *Settings;      // installed settings block, null when none
  IpmiTransport *InstalledTransport;  // installed transport interface, null when none
};
SelfTestState gSelfTest;

struct CodeList {
  uint32_t Count;
  uint32_t Codes[kSelfTestLogMaxCodes];

  void Append(uint32_t code) {
    if (Count < kSelfTestLogMaxCodes) Codes[Count++] = code;
  }
};

EFI_STATUS Install(const EFI_GUID *guid, void *interface) {
  return gBS->InstallProtocolInterface(&gIpmiDriverHandle, guid, EFI_NATIVE_INTERFACE, interface);
}

// True when the interface is no longer installed (so it may be freed).
bool Uninstall(const EFI_GUID *guid, void *interface) {
  if (gIpmiDriverHandle == nullptr) return false;
  return !EfiError(gBS->UninstallProtocolInterface(gIpmiDriverHandle, guid, interface));
}

EFI_EVENT Track(EFI_EVENT event) {
  TrackDriverEvent(event);
  return event;
}

// A handler that has done its work has closed its own event already.
void CloseArmed(EFI_EVENT *event) {
  CloseDriverEventIfOpen(*event);
  *event = nullptr;
}

}  // namespace

void SelfTestResetState() {
  gIpmiDriverHandle = nullptr;
  ZeroMem(&gSelfTest, sizeof(gSelfTest));
  BootWatchdogResetState();
  FirmwareErrorSelResetState();
}

EFI_STATUS SelfTestAndInstall() {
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
    sendStatus = transport->SendCommand(transport, kNetFnApp, 0, kGetSelfTestResultsCommand,
                                        nullptr, 0, result, &size);
    if (!EfiError(sendStatus)) {
      answered = true;
      break;
    }
    if (IsWaitBypassed()) break;
  }

  CodeList codes = {};
  if (!answered) {
    codes.Append(kBmcCodeCommunicationError);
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
    gSelfTest.RtcEvent = CreateProtocolNotify(&kRealTimeClockArchProtocolGuid, OnRtcReady,
                                              &gSelfTest.RtcRegistration);
    deviceIdStatus = GetDeviceId(transport, deviceId);
    if (!EfiError(deviceIdStatus) && instance->BmcStatus == BmcStatusUpdateMode) {
      codes.Append(kBmcCodeUpdateInProgress);
    }
  }

  for (uint32_t i = 0; i < codes.Count; ++i) {
    StatusCodeReporterLocate();
    StatusCodeReporterReport(kBmcStatusCodeType, codes.Codes[i], &kIpmiDxeCallerIdGuid);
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
      gSelfTest.Log = log;
    }
  }

  if (instance->BmcStatus == BmcStatusHardFail) {
    return log != nullptr ? logStatus : sendStatus;
  }

  // SPMI: on every installation of the ACPI 2.0 table, and once now.
  EFI_EVENT spmiEvent = nullptr;
  if (!EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallSpmiTables, nullptr,
                                   &kAcpi20TableGuid, &spmiEvent))) {
    gSelfTest.SpmiEvent = Track(spmiEvent);
  } else {
    spmiEvent = nullptr;
  }
  InstallSpmiTables(spmiEvent, nullptr);

  gSelfTest.SmbiosEvent =
      CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &gSelfTest.SmbiosRegistration);

  CheckCmosClearRequest();

  EFI_STATUS status = Install(&kIpmiTransportProtocolGuid, transport);
  if (EfiError(status)) {
    // The armed handlers reach the instance: withdraw them before it goes.
    CloseArmed(&gSelfTest.RtcEvent);
    CloseArmed(&gSelfTest.SpmiEvent);
    CloseArmed(&gSelfTest.SmbiosEvent);
    ShutdownBackEnds();
    gIpmiInstance = nullptr;
    FreePoolBuffer(instance);
    return status;
  }
  gSelfTest.InstalledTransport = transport;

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
      gSelfTest.Settings = settings;
    }
  }

  EFI_EVENT addressEvent = nullptr;
  status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConvertTransportPointers, nullptr,
                              &kEventGroupVirtualAddressChangeGuid, &addressEvent);
  if (!EfiError(status)) gSelfTest.AddressChangeEvent = Track(addressEvent);
  return status;
}

void WithdrawSelfTestNotifications() {
  CloseArmed(&gSelfTest.RtcEvent);
  CloseArmed(&gSelfTest.SpmiEvent);
  CloseArmed(&gSelfTest.SmbiosEvent);
  CloseArmed(&gSelfTest.AddressChangeEvent);
  WithdrawBootWatchdog();
  WithdrawFirmwareErrorSel();
}

void WithdrawSelfTestInstallations() {
  if (gBS == nullptr) return;
  if (gSelfTest.Settings != nullptr) {
    // An interface that could not be uninstalled must stay valid.
    if (Uninstall(&kBmcSettingsProtocolGuid, gSelfTest.Settings)) {
      FreePoolBuffer(gSelfTest.Settings);
    }
    gSelfTest.Settings = nullptr;
  }
  if (gSelfTest.InstalledTransport != nullptr) {
    Uninstall(&kIpmiTransportProtocolGuid, gSelfTest.InstalledTransport);
    gSelfTest.InstalledTransport = nullptr;
  }
  if (gSelfTest.Log != nullptr) {
    if (Uninstall(&kBmcSelfTestLogProtocolGuid, gSelfTest.Log)) FreePoolBuffer(gSelfTest.Log);
    gSelfTest.Log = nullptr;
  }
}
