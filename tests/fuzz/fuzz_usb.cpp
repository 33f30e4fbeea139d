// SPDX-License-Identifier: BSD-2-Clause-Patent
// The USB back-end against a BMC device whose every IN transfer delivers
// what the input says: status wrappers, the 36-byte command headers and the
// payload stream, in any length, with any transfer status. UsbSendCommand
// must stay inside the caller's buffer and the 32768-byte transfer buffer,
// end within its poll and read bounds, and report only what it received:
// the caller's buffer starts out as a canary, and every byte the driver
// returns or writes there must be the byte the device sent in that place of
// the response payload.
// An input may also start with device discovery, where the descriptors come
// from the input.
//
// Input: parameters (from the end), then the device's script (from the
// front), one selector byte per transfer and the bytes an IN transfer
// delivers.
#include <cstring>
#include <vector>

#include "base/pool.h"
#include "board_profile.h"
#include "fuzz_support.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/usb_command.h"
#include "interfaces/usb_transport.h"
#include "uefi/protocols/usb_io.h"

namespace {

constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;

// One device behind one EFI_USB_IO_PROTOCOL; every device of an input
// shares the script.
struct ScriptedDevice {
  EFI_USB_IO_PROTOCOL protocol;  // first: the protocol pointer is the device
  uint16_t vendorId;
  uint16_t productId;
  EFI_STATUS deviceDescriptorStatus;
  uint8_t numEndpoints;
  EFI_STATUS interfaceStatus;
  std::vector<EFI_USB_ENDPOINT_DESCRIPTOR> endpoints;
};

class Script {
 public:
  explicit Script(fuzz::ByteStream stream) : stream_(std::move(stream)) { active = this; }
  ~Script() { active = nullptr; }
  static Script *active;

  fuzz::ByteStream &Stream() { return stream_; }
  uint32_t lastTag = 0;
  // The status of the last well-formed command header the device sent, and
  // whether it ever cut a header short (the driver then reads the rest of
  // the status from what its buffer held).
  int lastHeaderStatus = -1;
  bool shortHeader = false;
  uint64_t bulkTransfers = 0;
  uint64_t controlTransfers = 0;
  // The response payload as the device sent it: the bytes of the IN
  // transfers into the driver's transfer buffer after the command wrapper
  // of a payload read.
  const uint8_t *transferBuffer = nullptr;
  bool inPayloadRead = false;
  std::vector<uint8_t> payload;

 private:
  fuzz::ByteStream stream_;
};
Script *Script::active = nullptr;

// Selector of one transfer: bits 1..0 status (0, 1 success; 2 failure with
// a stall; 3 failure with a time-out); for IN transfers bits 3..2 the shape
// of the data: 0 raw bytes from the stream, 1 a well-formed status wrapper
// (current tag, status from the stream), 2 a well-formed command header
// (status and response length from the stream), 3 as many bytes as asked.
EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *, uint8_t endpoint, void *data, UINTN *length,
                               UINTN, uint32_t *transferStatus) {
  Script &script = *Script::active;
  fuzz::ByteStream &s = script.Stream();
  ++script.bulkTransfers;
  FUZZ_CHECK(length != nullptr && transferStatus != nullptr);
  FUZZ_CHECK(*length == 0 || data != nullptr);
  FUZZ_CHECK(*length <= 32768);
  uint8_t *bytes = static_cast<uint8_t *>(data);
  // The device may touch every byte of the transfer.
  for (UINTN i = 0; i < *length; ++i) {
    volatile uint8_t touched = bytes[i];
    (void)touched;
  }
  const uint8_t selector = s.Next();
  if ((selector & 3) >= 2) {
    *transferStatus = (selector & 3) == 2 ? EFI_USB_ERR_STALL : EFI_USB_ERR_TIMEOUT;
    *length = 0;
    return EFI_DEVICE_ERROR;
  }
  *transferStatus = EFI_USB_NOERROR;
  if ((endpoint & 0x80) == 0) {
    // OUT: a command wrapper names the tag its status wrapper must carry.
    if (*length == sizeof(UsbCommandBlockWrapper)) {
      UsbCommandBlockWrapper cbw;
      std::memcpy(&cbw, data, sizeof(cbw));
      if (cbw.Signature == kUsbCbwSignature) {
        script.lastTag = cbw.Tag;
        const uint8_t *block = cbw.CommandBlock.BlockNumber;
        const uint32_t number = (static_cast<uint32_t>(block[0]) << 24) |
                                (static_cast<uint32_t>(block[1]) << 16) |
                                (static_cast<uint32_t>(block[2]) << 8) | block[3];
        script.inPayloadRead = cbw.Flags == kUsbCbwFlagsDataIn && number == kUsbBlockPayload;
        if (script.inPayloadRead) script.payload.clear();
      }
    }
    return EFI_SUCCESS;
  }
  const UINTN asked = *length;
  switch ((selector >> 2) & 3) {
    case 0: {
      const std::vector<uint8_t> raw = s.Take(s.Next16() % (asked + 1));
      if (!raw.empty()) std::memcpy(bytes, raw.data(), raw.size());
      *length = raw.size();
      if (raw.size() >= 20 && asked == sizeof(ConfigHostHeader)) {
        script.lastHeaderStatus = raw[18] | (raw[19] << 8);
      }
      if (asked == sizeof(ConfigHostHeader) && raw.size() < asked) script.shortHeader = true;
      break;
    }
    case 1: {
      UsbCommandStatusWrapper csw{};
      csw.Signature = kUsbCswSignature;
      csw.Tag = script.lastTag;
      csw.Status = s.Next() % 4;
      const UINTN n = asked < sizeof(csw) ? asked : sizeof(csw);
      std::memcpy(bytes, &csw, n);
      *length = n;
      break;
    }
    case 2: {
      ConfigHostHeader header{};
      std::memcpy(header.Signature, kConfigHostSignature, sizeof(header.Signature));
      header.Status = s.Next16();
      if (asked == sizeof(header)) script.lastHeaderStatus = header.Status;
      const uint8_t lengthSelector = s.Next();
      header.ResponseLength =
          (lengthSelector & 0x80) != 0 ? s.Next32() : static_cast<uint32_t>(lengthSelector);
      const UINTN n = asked < sizeof(header) ? asked : sizeof(header);
      std::memcpy(bytes, &header, n);
      *length = n;
      break;
    }
    default: {
      const uint8_t fill = s.Next();
      std::memset(bytes, fill, asked);
      break;
    }
  }
  FUZZ_CHECK(*length <= asked);
  if (script.inPayloadRead && bytes == script.transferBuffer) {
    script.payload.insert(script.payload.end(), bytes, bytes + *length);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *request,
                                  EFI_USB_DATA_DIRECTION direction, uint32_t, void *data,
                                  UINTN dataLength, uint32_t *status) {
  Script &script = *Script::active;
  ++script.controlTransfers;
  FUZZ_CHECK(request != nullptr && status != nullptr);
  FUZZ_CHECK(direction == EfiUsbNoData && data == nullptr && dataLength == 0);
  const uint8_t selector = script.Stream().Next();
  *status = (selector & 1) != 0 ? EFI_USB_ERR_STALL : EFI_USB_NOERROR;
  return (selector & 1) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                      EFI_USB_DEVICE_DESCRIPTOR *descriptor) {
  ScriptedDevice *device = reinterpret_cast<ScriptedDevice *>(This);
  FUZZ_CHECK(descriptor != nullptr);
  if (device->deviceDescriptorStatus != EFI_SUCCESS) return device->deviceDescriptorStatus;
  std::memset(descriptor, 0, sizeof(*descriptor));
  descriptor->Length = sizeof(*descriptor);
  descriptor->IdVendor = device->vendorId;
  descriptor->IdProduct = device->productId;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                         EFI_USB_INTERFACE_DESCRIPTOR *descriptor) {
  ScriptedDevice *device = reinterpret_cast<ScriptedDevice *>(This);
  FUZZ_CHECK(descriptor != nullptr);
  if (device->interfaceStatus != EFI_SUCCESS) return device->interfaceStatus;
  std::memset(descriptor, 0, sizeof(*descriptor));
  descriptor->NumEndpoints = device->numEndpoints;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, uint8_t index,
                                        EFI_USB_ENDPOINT_DESCRIPTOR *descriptor) {
  ScriptedDevice *device = reinterpret_cast<ScriptedDevice *>(This);
  FUZZ_CHECK(descriptor != nullptr);
  // Asked only for indices the interface descriptor announced.
  FUZZ_CHECK(index < device->numEndpoints);
  if (index >= device->endpoints.size()) return EFI_NOT_FOUND;
  *descriptor = device->endpoints[index];
  return EFI_SUCCESS;
}

void InitDevice(ScriptedDevice &device) {
  std::memset(&device.protocol, 0, sizeof(device.protocol));
  device.protocol.UsbControlTransfer = ControlTransfer;
  device.protocol.UsbBulkTransfer = BulkTransfer;
  device.protocol.UsbGetDeviceDescriptor = GetDeviceDescriptor;
  device.protocol.UsbGetInterfaceDescriptor = GetInterfaceDescriptor;
  device.protocol.UsbGetEndpointDescriptor = GetEndpointDescriptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  FuzzedDataProvider in(input, inputSize);
  const bool discover = in.ConsumeIntegralInRange<uint8_t>(0, 3) == 0;
  const uint8_t netFn = in.ConsumeIntegral<uint8_t>();
  const uint8_t lun = in.ConsumeIntegral<uint8_t>();
  const uint8_t command = in.ConsumeIntegral<uint8_t>();
  const bool large = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
  const uint32_t requestSize = large ? in.ConsumeIntegralInRange<uint32_t>(0, 70000)
                                     : in.ConsumeIntegralInRange<uint32_t>(0, 64);
  const uint32_t capacity = large ? in.ConsumeIntegralInRange<uint32_t>(0, 70000)
                                  : in.ConsumeIntegralInRange<uint32_t>(0, 300);
  const bool nullCompletionCode = in.ConsumeBool();
  const uint8_t tail = in.ConsumeIntegral<uint8_t>();
  Script script(fuzz::ByteStream(in.ConsumeRemainingBytes<uint8_t>(), tail));
  fuzz::ByteStream &s = script.Stream();

  fuzz::World world;
  fuzz::FakeInstance instance(world, nullptr);
  instance->InterfaceType = InterfaceTypeUsb;
  std::vector<ScriptedDevice> devices;
  UsbContext ownContext{};
  uint8_t *ownBuffer = nullptr;

  if (discover) {
    // Up to three devices, the BMC's among them or not, with descriptors and
    // descriptor failures from the script.
    const size_t count = s.Next() % 4;
    devices.resize(count);
    for (ScriptedDevice &device : devices) {
      InitDevice(device);
      const uint8_t identity = s.Next();
      device.vendorId = (identity & 1) != 0 ? kBoard.BmcUsbVendorId : s.Next16();
      device.productId = (identity & 2) != 0 ? kBmcUsbProductId : s.Next16();
      device.deviceDescriptorStatus = (identity & 0x1C) == 0x1C ? EFI_DEVICE_ERROR : EFI_SUCCESS;
      device.interfaceStatus = (identity & 0xE0) == 0xE0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
      device.numEndpoints = s.Next();
      const size_t described = s.Next() % 6;
      for (size_t i = 0; i < described; ++i) {
        EFI_USB_ENDPOINT_DESCRIPTOR endpoint{};
        endpoint.Length = sizeof(endpoint);
        endpoint.EndpointAddress = s.Next();
        endpoint.Attributes = s.Next() & 3;
        device.endpoints.push_back(endpoint);
      }
    }
    for (ScriptedDevice &device : devices) {
      world.firmware->InstallProtocol(nullptr, kUsbIoProtocolGuid, &device.protocol);
    }
    const EFI_STATUS init = UsbInitialize(&instance->Area);
    UsbContext *context = instance->Area.Usb;
    if (context != nullptr) {
      world.Keep(context);
      if (context->TransferBuffer != nullptr) world.Keep(context->TransferBuffer);
    }
    if (init == EFI_SUCCESS) {
      FUZZ_CHECK(context != nullptr && context->State == 1 && context->UsbIo != nullptr);
      FUZZ_CHECK((context->BulkInEndpoint & 0x80) != 0 && (context->BulkOutEndpoint & 0x80) == 0);
      FUZZ_CHECK(context->TransferBuffer != nullptr);
    } else if (context != nullptr) {
      FUZZ_CHECK(context->State != 1);
    }
  } else {
    devices.resize(1);
    InitDevice(devices[0]);
    ownBuffer = static_cast<uint8_t *>(std::malloc(kUsbTransferBufferSize));
    ownContext.State = 1;
    ownContext.UsbIo = &devices[0].protocol;
    ownContext.BulkInEndpoint = kBulkIn;
    ownContext.BulkOutEndpoint = kBulkOut;
    ownContext.Tag = s.Next32();
    ownContext.TransferBuffer = ownBuffer;
    instance->Area.Usb = &ownContext;
  }

  UsbContext *context = instance->Area.Usb;
  if (context != nullptr && context->State == 1) {
    std::vector<uint8_t> request(requestSize, 0x3C);
    constexpr uint8_t kCanary = 0xE7;  // a failure code, were it taken for one
    uint8_t *response = capacity != 0 ? static_cast<uint8_t *>(std::malloc(capacity)) : nullptr;
    if (response != nullptr) std::memset(response, kCanary, capacity);
    script.transferBuffer = context->TransferBuffer;
    uint32_t size = capacity;
    uint8_t completionCode = 0x5A;
    const uint64_t transfersBefore = script.bulkTransfers;
    const EFI_STATUS status =
        UsbSendCommand(&instance->Area, netFn, lun, command,
                       requestSize != 0 ? request.data() : nullptr, requestSize, response, &size,
                       nullCompletionCode ? nullptr : &completionCode, InterfaceTypeUsb, 0);
    FUZZ_CHECK(context->Busy == 0);
    // Each transaction is a wrapper, its data phase and a status wrapper
    // (read twice after a stall); the header is polled at most 2000 times;
    // a payload moves in chunks of 32768 bytes with two spare reads.
    const uint64_t payloadChunks = requestSize / 32768 + capacity / 32768 + 6;
    const uint64_t bound = (2 + 2000 + 2) * 4 + payloadChunks + 8;
    FUZZ_CHECK(script.bulkTransfers - transfersBefore <= bound);
    const std::vector<uint8_t> &sent = script.payload;
    // Whatever the result, the caller's buffer holds only canary bytes and
    // payload bytes in their own places.
    for (uint32_t i = 0; i < capacity; ++i) {
      FUZZ_CHECK(response[i] == kCanary || (i < sent.size() && response[i] == sent[i]));
    }
    switch (status) {
      case EFI_SUCCESS:
        FUZZ_CHECK(size >= 1 && size <= capacity);
        FUZZ_CHECK(!IpmiCompletionCodeIsFailure(response[0]));
        // Every byte reported was delivered: none is left from the canary.
        FUZZ_CHECK(size <= sent.size());
        FUZZ_CHECK(std::memcmp(response, sent.data(), size) == 0);
        if (!nullCompletionCode) FUZZ_CHECK(completionCode == response[0]);
        break;
      case EFI_BUFFER_TOO_SMALL:
        FUZZ_CHECK(size > capacity);
        break;
      case EFI_DEVICE_ERROR:
        FUZZ_CHECK(size == capacity || size == 1);
        if (size == 1 && capacity != 1) {
          // The completion code alone, as the device sent it.
          FUZZ_CHECK(IpmiCompletionCodeIsFailure(response[0]));
          FUZZ_CHECK(!sent.empty() && response[0] == sent[0]);
        }
        break;
      case EFI_INVALID_PARAMETER:
      case EFI_UNSUPPORTED:
      case EFI_NOT_READY:
      case EFI_BAD_BUFFER_SIZE:
        FUZZ_CHECK(size == capacity);
        break;
      default:
        FUZZ_CHECK(!"an EFI_STATUS the USB back-end never returns");
    }
    if (status == EFI_INVALID_PARAMETER && capacity != 0) {
      // Only the BMC's own header status 1 or 2 refuses a well-formed
      // request (one without data included), or a header it cut short.
      FUZZ_CHECK(script.lastHeaderStatus == 1 || script.lastHeaderStatus == 2 ||
                 script.shortHeader);
    }
    std::free(response);
  }

  if (discover && context != nullptr) {
    if (context->TransferBuffer != nullptr) FreePoolBuffer(context->TransferBuffer);
    FreePoolBuffer(context);
    instance->Area.Usb = nullptr;
  }
  std::free(ownBuffer);
  world.CheckNoLeak();
  return 0;
}
