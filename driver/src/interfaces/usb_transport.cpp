// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's virtual USB device: discovery among the USB I/O handles, its bulk
// endpoints, and bulk-only transactions on them.
//
//   host                               device
//   command wrapper "USBC" (31, OUT)   ->
//   data phase (OUT or IN), optional   <->
//   status wrapper "USBS" (13, IN)     <-
//
// A fault in a wrapper stage or a failed data phase is answered by the
// bulk-only reset recovery: the class reset request, then
// CLEAR_FEATURE(ENDPOINT_HALT) on both pipes.
#include "interfaces/usb_transport.h"

#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pcd_settings.h"
#include "base/pool.h"
#include "board_profile.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"

namespace {

// Setup packets of the recovery requests (no data stage).
constexpr uint8_t kUsbRequestTypeClassInterface = 0x21;  // host to device, class, interface
constexpr uint8_t kUsbRequestBulkOnlyReset = 0xFF;
constexpr uint8_t kUsbRequestTypeStandardEndpoint = 0x02;  // host to device, standard, endpoint
constexpr uint8_t kUsbRequestClearFeature = 0x01;
constexpr uint16_t kUsbFeatureEndpointHalt = 0;

void PutBigEndian32(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void PutBigEndian16(uint8_t *out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

UsbContext *ReadyContext(InterfaceArea *area) {
  if (area == nullptr || area->Usb == nullptr) return nullptr;
  UsbContext *context = area->Usb;
  if (context->UsbIo == nullptr || context->TransferBuffer == nullptr) return nullptr;
  return context;
}

// One bulk transfer with the context's timeout; *length becomes the bytes moved.
[[nodiscard]] EFI_STATUS UsbBulk(UsbContext *context, uint8_t endpoint, void *data, UINTN *length,
                                 uint32_t *transferStatus) {
  *transferStatus = EFI_USB_NOERROR;
  return context->UsbIo->UsbBulkTransfer(context->UsbIo, endpoint, data, length, context->Timeout,
                                         transferStatus);
}

void UsbSendNoDataRequest(UsbContext *context, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t index, EFI_STATUS *result) {
  EFI_USB_DEVICE_REQUEST setup;
  setup.RequestType = requestType;
  setup.Request = request;
  setup.Value = value;
  setup.Index = index;
  setup.Length = 0;
  uint32_t transferStatus = EFI_USB_NOERROR;
  EFI_STATUS status = context->UsbIo->UsbControlTransfer(
      context->UsbIo, &setup, EfiUsbNoData, kUsbControlTimeoutMs, nullptr, 0, &transferStatus);
  if (result != nullptr) *result = status;
}

}  // namespace

bool UsbFindBmcDevice(EFI_HANDLE *handle) {
  *handle = nullptr;
  UINTN handleCount = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status =
      gBS->LocateHandleBuffer(ByProtocol, &kUsbIoProtocolGuid, nullptr, &handleCount, &handles);
  if (EfiError(status) || handles == nullptr) return false;

  bool found = false;
  for (UINTN i = 0; i < handleCount; ++i) {
    void *interface = nullptr;
    status = gBS->HandleProtocol(handles[i], &kUsbIoProtocolGuid, &interface);
    if (EfiError(status) || interface == nullptr) break;
    EFI_USB_IO_PROTOCOL *usbIo = static_cast<EFI_USB_IO_PROTOCOL *>(interface);
    EFI_USB_DEVICE_DESCRIPTOR device;
    ZeroMem(&device, sizeof(device));
    if (EfiError(usbIo->UsbGetDeviceDescriptor(usbIo, &device))) break;
    if (device.IdVendor == kBoard.BmcUsbVendorId && device.IdProduct == kBmcUsbProductId) {
      *handle = handles[i];
      found = true;
      break;
    }
  }
  // The handle list is the caller's to free.
  FreePoolBuffer(handles);
  return found;
}

EFI_STATUS UsbFindBulkEndpoints(UsbContext *context) {
  EFI_USB_IO_PROTOCOL *usbIo = context->UsbIo;
  EFI_USB_INTERFACE_DESCRIPTOR interface;
  ZeroMem(&interface, sizeof(interface));
  EFI_STATUS status = usbIo->UsbGetInterfaceDescriptor(usbIo, &interface);
  if (EfiError(status)) return status;

  bool haveIn = false;
  bool haveOut = false;
  for (uint8_t index = 0; index < interface.NumEndpoints; ++index) {
    EFI_USB_ENDPOINT_DESCRIPTOR endpoint;
    ZeroMem(&endpoint, sizeof(endpoint));
    status = usbIo->UsbGetEndpointDescriptor(usbIo, index, &endpoint);
    if (EfiError(status)) return status;
    if (endpoint.Attributes != USB_ENDPOINT_BULK) continue;
    if ((endpoint.EndpointAddress & USB_ENDPOINT_DIR_IN) != 0) {
      if (!haveIn) {
        context->BulkInEndpoint = endpoint.EndpointAddress;
        haveIn = true;
      }
    } else if (!haveOut) {
      context->BulkOutEndpoint = endpoint.EndpointAddress;
      haveOut = true;
    }
    if (haveIn && haveOut) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS UsbCreateContext(InterfaceArea *area) {
  if (area->Usb == nullptr) {
    UsbContext *fresh =
        static_cast<UsbContext *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(UsbContext)));
    if (fresh == nullptr) return EFI_OUT_OF_RESOURCES;
    fresh->ProtocolGuid = kUsbIoProtocolGuid;
    area->Usb = fresh;
  }
  UsbContext *context = area->Usb;

  EFI_HANDLE device = nullptr;
  if (!UsbFindBmcDevice(&device)) return EFI_NOT_FOUND;
  context->DeviceHandle = device;
  context->Tag = 0;
  void *interface = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(device, &kUsbIoProtocolGuid, &interface);
  if (EfiError(status)) return status;
  if (interface == nullptr) return EFI_NOT_FOUND;
  context->UsbIo = static_cast<EFI_USB_IO_PROTOCOL *>(interface);

  status = UsbFindBulkEndpoints(context);
  if (EfiError(status)) return status;

  if (context->TransferBuffer == nullptr) {
    context->TransferBuffer =
        static_cast<uint8_t *>(AllocateZeroPool(EfiRuntimeServicesData, kUsbTransferBufferSize));
    if (context->TransferBuffer == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  context->Timeout = PcdUsbBulkTimeoutMs();
  return status;
}

// The init back-end for interface type 6. EFI_OUT_OF_RESOURCES and
// EFI_UNSUPPORTED leave the state as it was; any other failure marks the
// interface as waiting for a USB I/O protocol.
EFI_STATUS UsbInitialize(InterfaceArea *area) {
  if (area == nullptr) return EFI_INVALID_PARAMETER;
  if (area->Usb != nullptr && area->Usb->State == kInterfaceStateReady) return EFI_SUCCESS;
  EFI_STATUS status = UsbCreateContext(area);
  UsbContext *context = area->Usb;
  if (!EfiError(status)) {
    context->State = kInterfaceStateReady;
    context->Busy = 0;
    return status;
  }
  if (status == EFI_OUT_OF_RESOURCES || status == EFI_UNSUPPORTED) return status;
  if (context != nullptr) {
    context->State = kInterfaceStateWaiting;
    context->Busy = 0;
  }
  return status;
}

void UsbShutdown(InterfaceArea *area) {
  if (area == nullptr || area->Usb == nullptr) return;
  FreePoolBuffer(area->Usb->TransferBuffer);
  FreePoolBuffer(area->Usb);
  area->Usb = nullptr;
}

void UsbClearEndpointHalt(UsbContext *context, uint8_t endpoint) {
  UsbSendNoDataRequest(context, kUsbRequestTypeStandardEndpoint, kUsbRequestClearFeature,
                       kUsbFeatureEndpointHalt, endpoint, nullptr);
}

void UsbResetRecovery(UsbContext *context) {
  EFI_STATUS status = EFI_DEVICE_ERROR;
  UsbSendNoDataRequest(context, kUsbRequestTypeClassInterface, kUsbRequestBulkOnlyReset, 0, 0,
                       &status);
  // A refused reset leaves the device where it was: the next transfer tries
  // again before it sends anything.
  context->RecoveryPending = EfiError(status) ? 1 : 0;
  if (EfiError(status)) return;
  UsbClearEndpointHalt(context, context->BulkInEndpoint);
  UsbClearEndpointHalt(context, context->BulkOutEndpoint);
}

EFI_STATUS UsbReadCsw(UsbContext *context) {
  UsbCommandStatusWrapper csw;
  ZeroMem(&csw, sizeof(csw));
  UINTN length = sizeof(csw);
  uint32_t transferStatus = EFI_USB_NOERROR;
  EFI_STATUS status = UsbBulk(context, context->BulkInEndpoint, &csw, &length, &transferStatus);
  if (EfiError(status)) {
    if (transferStatus != EFI_USB_ERR_STALL) {
      UsbResetRecovery(context);
      return EFI_DEVICE_ERROR;
    }
    // A stalled status stage is cleared and read once more.
    UsbClearEndpointHalt(context, context->BulkInEndpoint);
    ZeroMem(&csw, sizeof(csw));
    length = sizeof(csw);
    status = UsbBulk(context, context->BulkInEndpoint, &csw, &length, &transferStatus);
    if (EfiError(status)) {
      UsbResetRecovery(context);
      return EFI_DEVICE_ERROR;
    }
  }
  if (length != sizeof(csw) || csw.Signature != kUsbCswSignature || csw.Tag != context->Tag) {
    UsbResetRecovery(context);
    return EFI_DEVICE_ERROR;
  }
  switch (csw.Status) {
    case kUsbCswStatusPassed:
      return EFI_SUCCESS;
    case kUsbCswStatusPhaseError:
      UsbResetRecovery(context);
      return EFI_DEVICE_ERROR;
    case kUsbCswStatusFailed:
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS UsbWriteData(InterfaceArea *area, uint8_t endpoint, uint32_t length,
                        const uint8_t *source) {
  UsbContext *context = ReadyContext(area);
  if (context == nullptr) return EFI_NOT_READY;
  uint8_t *buffer = context->TransferBuffer;
  uint32_t remaining = length;
  bool first = true;
  while (remaining != 0) {
    uint32_t chunk = remaining < kUsbTransferBufferSize ? remaining : kUsbTransferBufferSize;
    if (first) {
      // Bytes 0 and 1 already hold NetFn/LUN and command.
      uint32_t copy = chunk > 2 ? chunk - 2 : 0;
      if (copy != 0) CopyMem(buffer + 2, source, copy);
      source += copy;
      first = false;
    } else {
      CopyMem(buffer, source, chunk);
      source += chunk;
    }
    UINTN moved = chunk;
    uint32_t transferStatus = EFI_USB_NOERROR;
    EFI_STATUS status = UsbBulk(context, endpoint, buffer, &moved, &transferStatus);
    if (EfiError(status)) return status;
    remaining -= chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS UsbReadData(InterfaceArea *area, uint8_t endpoint, uint32_t length, uint8_t *destination,
                       uint8_t *completionCode, uint32_t *stored) {
  if (stored != nullptr) *stored = 0;
  UsbContext *context = ReadyContext(area);
  if (context == nullptr) return EFI_NOT_READY;
  if (length == 0) return EFI_SUCCESS;
  uint8_t *buffer = context->TransferBuffer;

  // A device that keeps answering with empty or short packets must not hold
  // the boot: a well-behaved one needs ceil(length / 32768) reads.
  uint32_t allowed = length / kUsbTransferBufferSize +
                     (length % kUsbTransferBufferSize != 0 ? 1 : 0) + kUsbPayloadReadExtraTransfers;
  uint32_t gathered = 0;
  bool haveCompletionCode = false;
  for (uint32_t transfer = 0; transfer < allowed; ++transfer) {
    uint32_t want = length - gathered;
    if (want > kUsbTransferBufferSize) want = kUsbTransferBufferSize;
    UINTN moved = want;
    uint32_t transferStatus = EFI_USB_NOERROR;
    EFI_STATUS status = UsbBulk(context, endpoint, buffer, &moved, &transferStatus);
    if (EfiError(status)) return status;
    uint32_t received = moved < want ? static_cast<uint32_t>(moved) : want;
    if (received == 0) continue;

    if (!haveCompletionCode) {
      haveCompletionCode = true;
      uint8_t code = buffer[0];
      if (completionCode != nullptr) *completionCode = code;
      if (IpmiCompletionCodeIsFailure(code) || length == 1) {
        destination[0] = code;
        if (stored != nullptr) *stored = 1;
        return EFI_SUCCESS;
      }
    }
    CopyMem(destination + gathered, buffer, received);
    gathered += received;
    if (stored != nullptr) *stored = gathered;
    // One byte short of the length already ends the phase; *stored tells
    // the caller whether the last byte came.
    if (gathered >= length - 1) return EFI_SUCCESS;
  }
  // The device is left in the middle of its data phase; UsbTransfer resets
  // its transport.
  return EFI_DEVICE_ERROR;
}

EFI_STATUS UsbTransfer(InterfaceArea *area, uint8_t direction, uint32_t block, uint8_t endpoint,
                       void *data, uint32_t length, uint8_t *completionCode, uint32_t *stored) {
  UsbContext *context = ReadyContext(area);
  if (context == nullptr) return EFI_NOT_READY;
  // A payload write takes its first two bytes from the transfer buffer.
  const uint32_t fromCaller = block == kUsbBlockPayload && direction == kUsbDirectionWrite
                                  ? (length > 2 ? length - 2 : 0)
                                  : length;
  if (data == nullptr && fromCaller != 0) return EFI_INVALID_PARAMETER;
  uint8_t opcode;
  uint8_t flags;
  switch (direction) {
    case kUsbDirectionWrite:
      opcode = kUsbOpcodeHostToBmc;
      flags = kUsbCbwFlagsDataOut;
      break;
    case kUsbDirectionRead:
      opcode = kUsbOpcodeBmcToHost;
      flags = kUsbCbwFlagsDataIn;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  // After a recovery that failed, a command wrapper could be taken as the
  // old transaction's payload and run as a garbage command: recover first.
  if (context->RecoveryPending != 0) {
    UsbResetRecovery(context);
    if (context->RecoveryPending != 0) return EFI_DEVICE_ERROR;
  }
  context->Tag += 1;
  UsbCommandBlockWrapper cbw;
  ZeroMem(&cbw, sizeof(cbw));
  cbw.Signature = kUsbCbwSignature;
  cbw.Tag = context->Tag;
  cbw.DataTransferLength = length;
  cbw.Flags = flags;
  cbw.Lun = 0;
  cbw.CommandBlockLength = sizeof(UsbCommandBlock);
  cbw.CommandBlock.OperationCode = opcode;
  PutBigEndian32(cbw.CommandBlock.BlockNumber, block);
  PutBigEndian16(cbw.CommandBlock.TransferLength, 1);

  UINTN moved = sizeof(cbw);
  uint32_t transferStatus = EFI_USB_NOERROR;
  EFI_STATUS status = UsbBulk(context, context->BulkOutEndpoint, &cbw, &moved, &transferStatus);
  if (EfiError(status)) {
    UsbResetRecovery(context);
    return EFI_DEVICE_ERROR;
  }

  if (block == kUsbBlockPayload && direction == kUsbDirectionWrite) {
    status = UsbWriteData(area, endpoint, length, static_cast<const uint8_t *>(data));
  } else if (block == kUsbBlockPayload) {
    status =
        UsbReadData(area, endpoint, length, static_cast<uint8_t *>(data), completionCode, stored);
  } else if (length != 0) {
    moved = length;
    status = UsbBulk(context, endpoint, data, &moved, &transferStatus);
  }
  if (EfiError(status)) {
    // The device is still inside this transaction: after a write that timed
    // out it would take the next command wrapper as payload, after a read it
    // would stall the next wrapper. The reset puts it back in front of a
    // command wrapper.
    UsbResetRecovery(context);
    return status;
  }
  return UsbReadCsw(context);
}
