// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/entry.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pcd_settings.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "core/readiness_wait.h"
#include "core/startup.h"
#include "core/transport.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "uefi/protocols/well_known_guids.h"

uint8_t gServerSetup[kServerSetupSize];

namespace {

// The attributes GetVariable returned for "ServerSetup" (not used further).
uint32_t mServerSetupAttributes;

void ReadServerSetup() {
  ZeroMem(gServerSetup, sizeof(gServerSetup));
  UINTN size = sizeof(gServerSetup);
  EFI_STATUS status = gRT->GetVariable(kServerSetupName, &kServerSetupGuid, &mServerSetupAttributes,
                                       &size, gServerSetup);
  if (EfiError(status)) {
    // Whatever a failed read left in the buffer is not trusted.
    ZeroMem(gServerSetup, sizeof(gServerSetup));
    gServerSetup[ServerSetup::BmcSupport] = 1;
    gServerSetup[ServerSetup::BmcInterfaceType] = InterfaceTypeKcs;
  }
}

// Everything the image created is withdrawn before the dispatcher unloads
// it: no event, protocol or allocation may keep pointing into it. False when
// IpmiTransport cannot be uninstalled: its holders would call into a freed
// image, so the image must stay, and everything it armed and installed is
// kept as it is (its events still fire, its deferred work still runs).
bool ReleaseDriver() {
  if (!WithdrawSelfTestInstallations()) return false;
  WithdrawSelfTestNotifications();
  CloseTrackedDriverEvents();
  ReleaseIpmiInstance();
  return true;
}

}  // namespace

EFI_STATUS RegisterInterfaceNotify(const EFI_GUID *guid) {
  static constexpr EFI_GUID kZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  if (guid == nullptr || GuidEqual(*guid, kZeroGuid)) return EFI_INVALID_PARAMETER;

  EFI_EVENT event = nullptr;
  EFI_STATUS status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnInterfaceProtocol, nullptr, &event);
  if (EfiError(status)) return status;
  void *registration = nullptr;  // not kept: the event is never re-armed
  status = gBS->RegisterProtocolNotify(guid, event, &registration);
  if (EfiError(status)) {
    // An event that can never fire is of no use; the registration's failure
    // is what the caller hears.
    (void)gBS->CloseEvent(event);
    return status;
  }
  TrackDriverEvent(event);
  return status;
}

void EFIAPI OnInterfaceProtocol(EFI_EVENT, void *) {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr) return;  // the instance was given up
  DebugConsoleLine("OnInterfaceProtocol: ran");
  if (InitializeTransport() == EFI_OUT_OF_RESOURCES) return;

  // A selected type without a state (no record, or no context yet) does not
  // hold the start back.
  const BackEnd *selected = BackEndFor(instance->InterfaceType);
  const uint8_t *state = selected != nullptr ? selected->StateOf(instance->Area).State : nullptr;
  if (state != nullptr && *state != kInterfaceStateReady) return;
  // A notification has no caller to tell; SelfTestResult keeps the outcome.
  if (instance->Transport.Revision != kIpmiTransportRevision) (void)SelfTestAndInstall();
}

EFI_STATUS IpmiMainStartup(EFI_SYSTEM_TABLE *) {
  ReadServerSetup();
  if (gServerSetup[ServerSetup::BmcSupport] == 0) return EFI_UNSUPPORTED;

  auto *instance =
      static_cast<IpmiInstance *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(IpmiInstance)));
  if (instance == nullptr) return EFI_OUT_OF_RESOURCES;
  gIpmiInstance = instance;
  instance->InterfaceType = gServerSetup[ServerSetup::BmcInterfaceType];
  PcdPublishInterfaceType(gServerSetup[ServerSetup::BmcInterfaceType]);

  if (InitializeTransport() == EFI_OUT_OF_RESOURCES) {
    ReleaseIpmiInstance();
    return EFI_OUT_OF_RESOURCES;
  }

  bool selectedReady = false;
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    const InterfaceStateView view = backEnd->StateOf(instance->Area);
    if (view.State == nullptr) continue;
    const bool selected = backEnd->Type == instance->InterfaceType;
    if (*view.State == kInterfaceStateReady && selected) selectedReady = true;
    if (*view.State != kInterfaceStateWaiting || view.WaitsFor == nullptr) continue;
    // A USB device, say, is only worth waiting for when it is the selected carrier.
    if (backEnd->WaitsOnlyWhenSelected && !selected) continue;
    // An interface whose notification cannot be armed only stays waiting;
    // whether the driver starts is decided by the selected one below.
    (void)RegisterInterfaceNotify(view.WaitsFor);
  }
  if (!selectedReady) {
    DebugConsoleLine("entry: selected interface not ready, waiting");
    return EFI_SUCCESS;
  }

  if (!IsWaitBypassed()) WaitForBmcReady(gServerSetup[ServerSetup::WaitForBmc]);
  // A waited-for protocol installed during the wait may have started the BMC
  // from OnInterfaceProtocol already (and the self-test may have given the
  // instance up): the self-test runs once, and its result is the entry's.
  instance = gIpmiInstance;
  if (instance == nullptr || instance->Transport.Revision == kIpmiTransportRevision) {
    return SelfTestResult();
  }
  return SelfTestAndInstall();
}

extern "C" EFI_IMAGE_EXPORT EFI_STATUS EFIAPI IpmiDxeEntryPoint(EFI_HANDLE,
                                                                EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr ||
      SystemTable->RuntimeServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // A fresh image starts with empty module state.
  gIpmiInstance = nullptr;
  ResetDriverEventsState();
  ResetStartupState();

  // The reporter's ExitBootServices event is the driver's one record of the
  // end of boot services (the IPMB and USB back-ends, the settings protocol
  // and the activity pad consult it): without it the driver does not start.
  // Without its address-change event only the reports after the address
  // change are lost, and the driver makes none then.
  EFI_EVENT reporterExitEvent = nullptr;
  const EFI_STATUS reporterStatus = StatusCodeReporterInitialize(&reporterExitEvent, nullptr);
  if (reporterExitEvent == nullptr) {
    // The handle is null only when its creation failed, and the status is
    // then that failure.
    CloseTrackedDriverEvents();
    DebugConsoleLine("entry: no ExitBootServices event, returns an error");
    return reporterStatus;
  }
  // Where the image runs, for a debugger or a check of the runtime memory map.
  const uint64_t entryAddress = reinterpret_cast<UINTN>(&IpmiDxeEntryPoint);
  DebugConsoleLine("entry: at 0x%08X%08X", static_cast<unsigned>(entryAddress >> 32),
                   static_cast<unsigned>(entryAddress));

  EFI_STATUS status = IpmiMainStartup(SystemTable);
  if (EfiError(status) && !ReleaseDriver()) {
    // The start-up failed after IpmiTransport was installed (its last step,
    // the address-conversion event), and the transport stays: so does the
    // image. The failure goes to the platform as a status code instead.
    StatusCodeReporterLocate();
    (void)StatusCodeReporterReport(kStartIncompleteCodeType, kBmcCodeStartIncomplete,
                                   &kIpmiDxeCallerIdGuid);
    status = EFI_SUCCESS;
  }
  DebugConsoleLine("entry: returns %s", EfiError(status) ? "an error" : "success");
  return status;
}
