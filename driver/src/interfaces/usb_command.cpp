// SPDX-License-Identifier: BSD-2-Clause-Patent
// The USB send back-end: one IPMI request is
//   header (block 1, OUT) -> request payload (block 2, OUT)
//   -> header polled (block 1, IN) until the BMC is not busy
//   -> response payload (block 2, IN) -> final header (block 1, IN)
// each step one bulk-only transaction of the transport unit.
#include "interfaces/usb_command.h"

#include "base/mem.h"
#include "base/status_code_reporter.h"
#include "chipset/timing.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/usb_transport.h"

namespace {

void ConfigHostHeaderInit(ConfigHostHeader *header) {
  ZeroMem(header, sizeof(*header));
  CopyMem(header->Signature, kConfigHostSignature, sizeof(header->Signature));
}

// One transaction of the header block.
[[nodiscard]] EFI_STATUS TransferHeader(InterfaceArea *area, uint8_t direction, uint8_t endpoint,
                                        ConfigHostHeader *header) {
  return UsbTransfer(area, direction, kUsbBlockHeader, endpoint, header, sizeof(*header), nullptr,
                     nullptr);
}

[[nodiscard]] EFI_STATUS ConfigHostStatusToEfi(uint16_t status) {
  switch (status) {
    case kConfigHostStatusSuccess:
      return EFI_SUCCESS;
    case 1:
    case 2:
      return EFI_INVALID_PARAMETER;
    case 3:
      return EFI_UNSUPPORTED;
    default:
      return EFI_DEVICE_ERROR;
  }
}

[[nodiscard]] EFI_STATUS UsbCarry(InterfaceArea *area, UsbContext *context, uint8_t netFn,
                                  uint8_t lun, uint8_t command, const uint8_t *requestData,
                                  uint32_t requestDataSize, uint8_t *responseData,
                                  uint32_t *responseSize, uint8_t *completionCode) {
  context->TransferBuffer[0] = static_cast<uint8_t>((netFn << 2) | (lun & 0x03));
  context->TransferBuffer[1] = command;
  uint32_t length = requestDataSize + 2;
  EFI_STATUS status = UsbWriteRequest(area, requestData, &length);
  if (EfiError(status)) return status;

  if (length > *responseSize) {
    *responseSize = length;
    return EFI_BUFFER_TOO_SMALL;
  }
  uint32_t stored = 0;
  status = UsbReadResponse(area, responseData, &length, completionCode, &stored);
  if (EfiError(status)) return status;
  // Without a stored first byte there is no completion code to look at.
  if (length == 0 || stored == 0) return EFI_DEVICE_ERROR;
  if (IpmiCompletionCodeIsFailure(responseData[0])) {
    *responseSize = 1;
    return EFI_DEVICE_ERROR;
  }
  // The payload read stops one byte short of the announced length, and never
  // reads beyond the caller's capacity: a final header that claims more than
  // the device delivered would report bytes the caller's buffer merely held.
  if (length > stored) return EFI_DEVICE_ERROR;
  *responseSize = length;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS UsbWriteRequest(InterfaceArea *area, const uint8_t *requestData, uint32_t *length) {
  UsbContext *context = area->Usb;
  ConfigHostHeader header;
  ConfigHostHeaderInit(&header);
  header.Status = 0;
  header.RequestLength = *length;
  header.ResponseLength = 0;

  EFI_STATUS status = TransferHeader(area, kUsbDirectionWrite, context->BulkOutEndpoint, &header);
  if (EfiError(status)) return status;
  status = UsbTransfer(area, kUsbDirectionWrite, kUsbBlockPayload, context->BulkOutEndpoint,
                       const_cast<uint8_t *>(requestData), *length, nullptr, nullptr);
  if (EfiError(status)) return status;

  for (uint32_t poll = 1;; ++poll) {
    status = TransferHeader(area, kUsbDirectionRead, context->BulkInEndpoint, &header);
    if (EfiError(status)) return status;
    if ((header.Status & kConfigHostStatusBusy) == 0 || poll == kUsbBusyPollLimit) break;
    DelayMicroseconds(kUsbBusyPollDelayUs);
  }
  status = ConfigHostStatusToEfi(header.Status);
  if (!EfiError(status)) *length = header.ResponseLength;
  return status;
}

EFI_STATUS UsbReadResponse(InterfaceArea *area, uint8_t *responseData, uint32_t *length,
                           uint8_t *completionCode, uint32_t *stored) {
  UsbContext *context = area->Usb;
  EFI_STATUS status =
      UsbTransfer(area, kUsbDirectionRead, kUsbBlockPayload, context->BulkInEndpoint, responseData,
                  *length, completionCode, stored);
  if (EfiError(status)) return status;
  ConfigHostHeader header;
  ConfigHostHeaderInit(&header);
  status = TransferHeader(area, kUsbDirectionRead, context->BulkInEndpoint, &header);
  if (EfiError(status)) return status;
  if (header.Status != kConfigHostStatusSuccess) return EFI_DEVICE_ERROR;
  *length = header.ResponseLength;
  return EFI_SUCCESS;
}

// Carries a request of interface type 6 over the BMC's virtual USB device.
// Returns EFI_UNSUPPORTED for any other interface type or without a USB I/O
// instance; EFI_NOT_READY when the back-end is not initialised, or once boot
// services are gone (USB I/O is a boot-time protocol, and the context
// pointer is not converted at the address change, so neither is touched);
// EFI_INVALID_PARAMETER for missing buffers, a zero response size, or BMC
// status 1 or 2; EFI_BAD_BUFFER_SIZE when the payload length would not fit 32
// bits; EFI_ACCESS_DENIED while another request is in progress;
// EFI_BUFFER_TOO_SMALL (with the needed size) when the announced response does
// not fit; EFI_DEVICE_ERROR when the BMC answers wrongly or with a failure
// completion code; a failing transaction's status.
EFI_STATUS UsbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                          uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                          uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                          uint64_t) {
  if (interfaceType != InterfaceTypeUsb) return EFI_UNSUPPORTED;
  if (StatusCodeReporterBootServicesGone()) return EFI_NOT_READY;
  if (area == nullptr || area->Usb == nullptr || area->Usb->State != kInterfaceStateReady) {
    return EFI_NOT_READY;
  }
  UsbContext *context = area->Usb;
  if (context->UsbIo == nullptr) return EFI_UNSUPPORTED;
  if (responseData == nullptr || responseSize == nullptr || *responseSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (requestData == nullptr && requestDataSize != 0) return EFI_INVALID_PARAMETER;
  // The payload carries two bytes ahead of the data; its length is 32-bit.
  if (requestDataSize > 0xFFFFFFFFu - 2) return EFI_BAD_BUFFER_SIZE;
  if (context->TransferBuffer == nullptr) return EFI_NOT_READY;
  if (context->Busy != 0) return EFI_ACCESS_DENIED;
  context->Busy = 1;
  EFI_STATUS status = UsbCarry(area, context, netFn, lun, command, requestData, requestDataSize,
                               responseData, responseSize, completionCode);
  context->Busy = 0;
  return status;
}
