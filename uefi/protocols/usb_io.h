// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI USB I/O protocol of one USB device interface, the standard USB
// descriptors it hands out and the setup packet of a control transfer.
// Written for this driver from the public UEFI and USB specifications; every
// protocol member is present in order.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

// Transfer status bits reported through the Status argument of a transfer.
constexpr uint32_t EFI_USB_NOERROR = 0x0000;
constexpr uint32_t EFI_USB_ERR_NOTEXECUTE = 0x0001;
constexpr uint32_t EFI_USB_ERR_STALL = 0x0002;
constexpr uint32_t EFI_USB_ERR_BUFFER = 0x0004;
constexpr uint32_t EFI_USB_ERR_BABBLE = 0x0008;
constexpr uint32_t EFI_USB_ERR_NAK = 0x0010;
constexpr uint32_t EFI_USB_ERR_CRC = 0x0020;
constexpr uint32_t EFI_USB_ERR_TIMEOUT = 0x0040;
constexpr uint32_t EFI_USB_ERR_BITSTUFF = 0x0080;
constexpr uint32_t EFI_USB_ERR_SYSTEM = 0x0100;

enum EFI_USB_DATA_DIRECTION : uint32_t {
  EfiUsbDataIn = 0,
  EfiUsbDataOut = 1,
  EfiUsbNoData = 2,
};

// Descriptor types and endpoint attributes used here.
constexpr uint8_t USB_DESC_TYPE_DEVICE = 0x01;
constexpr uint8_t USB_DESC_TYPE_CONFIG = 0x02;
constexpr uint8_t USB_DESC_TYPE_INTERFACE = 0x04;
constexpr uint8_t USB_DESC_TYPE_ENDPOINT = 0x05;
constexpr uint8_t USB_ENDPOINT_CONTROL = 0x00;
constexpr uint8_t USB_ENDPOINT_ISO = 0x01;
constexpr uint8_t USB_ENDPOINT_BULK = 0x02;
constexpr uint8_t USB_ENDPOINT_INTERRUPT = 0x03;
constexpr uint8_t USB_ENDPOINT_DIR_IN = 0x80;

// Descriptors and the setup packet are byte-packed on the wire and in the
// protocol's interface.
#pragma pack(push, 1)

struct EFI_USB_DEVICE_REQUEST {
  uint8_t RequestType;
  uint8_t Request;
  uint16_t Value;
  uint16_t Index;
  uint16_t Length;
};

struct EFI_USB_DEVICE_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint16_t BcdUSB;
  uint8_t DeviceClass;
  uint8_t DeviceSubClass;
  uint8_t DeviceProtocol;
  uint8_t MaxPacketSize0;
  uint16_t IdVendor;
  uint16_t IdProduct;
  uint16_t BcdDevice;
  uint8_t StrManufacturer;
  uint8_t StrProduct;
  uint8_t StrSerialNumber;
  uint8_t NumConfigurations;
};

struct EFI_USB_CONFIG_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint16_t TotalLength;
  uint8_t NumInterfaces;
  uint8_t ConfigurationValue;
  uint8_t Configuration;
  uint8_t Attributes;
  uint8_t MaxPower;
};

struct EFI_USB_INTERFACE_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint8_t InterfaceNumber;
  uint8_t AlternateSetting;
  uint8_t NumEndpoints;
  uint8_t InterfaceClass;
  uint8_t InterfaceSubClass;
  uint8_t InterfaceProtocol;
  uint8_t Interface;
};

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  uint8_t Length;
  uint8_t DescriptorType;
  uint8_t EndpointAddress;
  uint8_t Attributes;
  uint16_t MaxPacketSize;
  uint8_t Interval;
};

#pragma pack(pop)

static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8, "EFI_USB_DEVICE_REQUEST layout");
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, RequestType) == 0, "EFI_USB_DEVICE_REQUEST layout");
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Request) == 1, "EFI_USB_DEVICE_REQUEST layout");
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Value) == 2, "EFI_USB_DEVICE_REQUEST layout");
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Index) == 4, "EFI_USB_DEVICE_REQUEST layout");
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Length) == 6, "EFI_USB_DEVICE_REQUEST layout");

static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, Length) == 0, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, DescriptorType) == 1, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, BcdUSB) == 2, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, DeviceClass) == 4, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, DeviceSubClass) == 5, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, DeviceProtocol) == 6, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, MaxPacketSize0) == 7, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdProduct) == 10, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, BcdDevice) == 12, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14,
              "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrProduct) == 15, "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrSerialNumber) == 16,
              "device descriptor layout");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, NumConfigurations) == 17,
              "device descriptor layout");

static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, Length) == 0, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, DescriptorType) == 1, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, TotalLength) == 2, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, NumInterfaces) == 4, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, ConfigurationValue) == 5,
              "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, Configuration) == 6, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, Attributes) == 7, "config descriptor layout");
static_assert(offsetof(EFI_USB_CONFIG_DESCRIPTOR, MaxPower) == 8, "config descriptor layout");

static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9, "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, Length) == 0, "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, DescriptorType) == 1,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceNumber) == 2,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, AlternateSetting) == 3,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, NumEndpoints) == 4,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceClass) == 5,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceSubClass) == 6,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceProtocol) == 7,
              "interface descriptor layout");
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, Interface) == 8,
              "interface descriptor layout");

static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7, "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, Length) == 0, "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, DescriptorType) == 1,
              "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, EndpointAddress) == 2,
              "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, Attributes) == 3, "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, MaxPacketSize) == 4,
              "endpoint descriptor layout");
static_assert(offsetof(EFI_USB_ENDPOINT_DESCRIPTOR, Interval) == 6, "endpoint descriptor layout");

struct EFI_USB_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(void *Data, UINTN DataLength,
                                                            void *Context, uint32_t Status);

// Timeout is in milliseconds; 0 lets the USB stack use its own default.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This,
                                                        EFI_USB_DEVICE_REQUEST *Request,
                                                        EFI_USB_DATA_DIRECTION Direction,
                                                        uint32_t Timeout, void *Data,
                                                        UINTN DataLength, uint32_t *Status);
// DataLength: in, bytes to move; out, bytes moved.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This,
                                                     uint8_t DeviceEndpoint, void *Data,
                                                     UINTN *DataLength, UINTN Timeout,
                                                     uint32_t *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(
    EFI_USB_IO_PROTOCOL *This, uint8_t DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval,
    UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, void *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This,
                                                               uint8_t DeviceEndpoint, void *Data,
                                                               UINTN *DataLength, UINTN Timeout,
                                                               uint32_t *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This,
                                                            uint8_t DeviceEndpoint, void *Data,
                                                            UINTN DataLength, uint32_t *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(
    EFI_USB_IO_PROTOCOL *This, uint8_t DeviceEndpoint, void *Data, UINTN DataLength,
    EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, void *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(
    EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(
    EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(
    EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(
    EFI_USB_IO_PROTOCOL *This, uint8_t EndpointIndex,
    EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             uint16_t LangID, uint8_t StringID,
                                                             CHAR16 **String);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGES)(EFI_USB_IO_PROTOCOL *This,
                                                               uint16_t **LangIDTable,
                                                               uint16_t *TableSize);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGES UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104, "EFI_USB_IO_PROTOCOL has 13 members");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbControlTransfer) == 0x00,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbBulkTransfer) == 0x08, "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbAsyncInterruptTransfer) == 0x10,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbSyncInterruptTransfer) == 0x18,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbIsochronousTransfer) == 0x20,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbAsyncIsochronousTransfer) == 0x28,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 0x30,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetConfigDescriptor) == 0x38,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 0x40,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetEndpointDescriptor) == 0x48,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 0x50,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetSupportedLanguages) == 0x58,
              "EFI_USB_IO_PROTOCOL layout");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbPortReset) == 0x60, "EFI_USB_IO_PROTOCOL layout");
