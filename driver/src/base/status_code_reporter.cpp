// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/status_code_reporter.h"

#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// Module state of the reporter.
EFI_STATUS_CODE_PROTOCOL *mStatusCodeProtocol;
bool mBootServicesGone;

}  // namespace

void StatusCodeReporterLocate() {
  if (mStatusCodeProtocol != nullptr || mBootServicesGone) return;
  if (gBS == nullptr || gBS->LocateProtocol == nullptr) return;
  EFI_STATUS_CODE_PROTOCOL *protocol = nullptr;
  if (EfiError(gBS->LocateProtocol(&kStatusCodeRuntimeProtocolGuid, nullptr,
                                   reinterpret_cast<void **>(&protocol)))) {
    return;
  }
  mStatusCodeProtocol = protocol;
}

void EFIAPI StatusCodeReporterOnExitBootServices(EFI_EVENT, void *) {
  StatusCodeReporterLocate();
  mBootServicesGone = true;
}

void EFIAPI StatusCodeReporterOnVirtualAddressChange(EFI_EVENT, void *) {
  if (mStatusCodeProtocol != nullptr && gRT != nullptr) {
    // A pointer that cannot be converted is left as it was: the operating
    // system's map decides, and nothing here could repair it.
    (void)gRT->ConvertPointer(0, reinterpret_cast<void **>(&mStatusCodeProtocol));
  }
}

void ResetStatusCodeReporterState() {
  mStatusCodeProtocol = nullptr;
  mBootServicesGone = false;
}

EFI_STATUS StatusCodeReporterInitialize(EFI_EVENT *exitBootServicesEvent,
                                        EFI_EVENT *virtualAddressChangeEvent) {
  ResetStatusCodeReporterState();
  if (exitBootServicesEvent != nullptr) *exitBootServicesEvent = nullptr;
  if (virtualAddressChangeEvent != nullptr) *virtualAddressChangeEvent = nullptr;
  StatusCodeReporterLocate();
  if (gBS == nullptr) return EFI_NOT_READY;

  EFI_EVENT exitEvent = nullptr;
  EFI_STATUS status =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, StatusCodeReporterOnExitBootServices,
                         nullptr, &kEventGroupExitBootServicesGuid, &exitEvent);
  if (!EfiError(status)) TrackDriverEvent(exitEvent);
  EFI_EVENT addressEvent = nullptr;
  EFI_STATUS addressStatus =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, StatusCodeReporterOnVirtualAddressChange,
                         nullptr, &kEventGroupVirtualAddressChangeGuid, &addressEvent);
  if (!EfiError(addressStatus)) TrackDriverEvent(addressEvent);

  if (exitBootServicesEvent != nullptr && !EfiError(status)) *exitBootServicesEvent = exitEvent;
  if (virtualAddressChangeEvent != nullptr && !EfiError(addressStatus)) {
    *virtualAddressChangeEvent = addressEvent;
  }
  return EfiError(status) ? status : addressStatus;
}

EFI_STATUS StatusCodeReporterReport(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                    const EFI_GUID *callerId) {
  EFI_STATUS_CODE_PROTOCOL *protocol = mStatusCodeProtocol;
  if (protocol == nullptr || protocol->ReportStatusCode == nullptr) return EFI_NOT_READY;
  return protocol->ReportStatusCode(type, value, 0, callerId, nullptr);
}

EFI_STATUS_CODE_PROTOCOL *StatusCodeReporterProtocol() { return mStatusCodeProtocol; }

bool StatusCodeReporterBootServicesGone() { return mBootServicesGone; }
