#include "base/status_code_reporter.h"

#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "platform/protocols/well_known_guids.h"

namespace {

// Module state of the reporter.
EFI_STATUS_CODE_PROTOCOL *gStatusCodeProtocol;
bool gBootServicesGone;

}  // namespace

void StatusCodeReporterLocate() {
  if (gStatusCodeProtocol != nullptr || gBootServicesGone) return;
  if (gBS == nullptr || gBS->LocateProtocol == nullptr) return;
  EFI_STATUS_CODE_PROTOCOL *protocol = nullptr;
  if (EfiError(gBS->LocateProtocol(&kStatusCodeRuntimeProtocolGuid, nullptr,
                                   reinterpret_cast<void **>(&protocol)))) {
    return;
  }
  gStatusCodeProtocol = protocol;
}

void EFIAPI StatusCodeReporterOnExitBootServices(EFI_EVENT, void *) {
  StatusCodeReporterLocate();
  gBootServicesGone = true;
}

void EFIAPI StatusCodeReporterOnVirtualAddressChange(EFI_EVENT, void *) {
  if (gStatusCodeProtocol != nullptr && gRT != nullptr) {
    gRT->ConvertPointer(0, reinterpret_cast<void **>(&gStatusCodeProtocol));
  }
}

EFI_STATUS StatusCodeReporterInitialize(EFI_EVENT *exitBootServicesEvent,
                                        EFI_EVENT *virtualAddressChangeEvent) {
  gStatusCodeProtocol = nullptr;
  gBootServicesGone = false;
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
  EFI_STATUS_CODE_PROTOCOL *protocol = gStatusCodeProtocol;
  if (protocol == nullptr || protocol->ReportStatusCode == nullptr) return EFI_NOT_READY;
  return protocol->ReportStatusCode(type, value, 0, callerId, nullptr);
}

EFI_STATUS_CODE_PROTOCOL *StatusCodeReporterProtocol() { return gStatusCodeProtocol; }

bool StatusCodeReporterBootServicesGone() { return gBootServicesGone; }
