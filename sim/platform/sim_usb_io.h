// SPDX-License-Identifier: BSD-2-Clause-Patent
// Simulated USB devices as the firmware's USB stack presents them: one
// EFI_USB_IO_PROTOCOL per device handle, with device, interface and endpoint
// descriptors, and a function behind the control and bulk pipes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uefi/protocols/usb_io.h"

namespace sim {

class SimFirmware;

// What answers a device's transfers.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  virtual EFI_STATUS Control(const EFI_USB_DEVICE_REQUEST &request, uint32_t *usbStatus) = 0;
  // OUT endpoints: *length bytes of data are sent. IN endpoints: up to
  // *length bytes are received into data. *length becomes the bytes moved.
  virtual EFI_STATUS Bulk(uint8_t endpoint, uint8_t *data, UINTN *length, uint32_t *usbStatus) = 0;
};

struct UsbEndpoint {
  uint8_t address = 0;     // bit 7 set: IN
  uint8_t attributes = 0;  // 2 bulk, 3 interrupt
  uint16_t maxPacketSize = 512;
};

// One transfer as it crossed the device's pipes.
struct UsbTransferRecord {
  bool control = false;
  EFI_USB_DEVICE_REQUEST setup{};  // control transfers
  uint8_t endpoint = 0;            // bulk transfers
  bool in = false;
  UINTN requestedLength = 0;
  UINTN movedLength = 0;
  UINTN timeout = 0;           // milliseconds as passed by the caller
  std::vector<uint8_t> bytes;  // sent, or received by the host
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t usbStatus = EFI_USB_NOERROR;
};

class SimUsbDevice {
 public:
  SimUsbDevice(uint16_t vendorId, uint16_t productId);
  SimUsbDevice(const SimUsbDevice &) = delete;
  SimUsbDevice &operator=(const SimUsbDevice &) = delete;

  EFI_USB_IO_PROTOCOL *Protocol() { return &wrapper_.protocol; }
  // Installs the protocol on a new handle, as the USB bus driver does for an
  // enumerated device.
  EFI_HANDLE Install(SimFirmware &firmware);
  EFI_HANDLE Handle() const { return handle_; }

  void SetFunction(UsbFunction *function) { function_ = function; }
  void SetEndpoints(std::vector<UsbEndpoint> endpoints) { endpoints_ = std::move(endpoints); }
  const std::vector<UsbEndpoint> &Endpoints() const { return endpoints_; }
  EFI_USB_DEVICE_DESCRIPTOR &DeviceDescriptor() { return device_; }

  void Configure(const nlohmann::json &config);

  // Descriptor faults: the call fails with the status from now on.
  void FailDeviceDescriptor(EFI_STATUS status) { failDevice_ = status; }
  void FailInterfaceDescriptor(EFI_STATUS status) { failInterface_ = status; }
  void FailEndpointDescriptor(uint8_t index, EFI_STATUS status) {
    failEndpointIndex_ = index;
    failEndpoint_ = status;
  }

  const std::vector<UsbTransferRecord> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  uint64_t DeviceDescriptorReads() const { return deviceDescriptorReads_; }

 private:
  struct Wrapper {
    EFI_USB_IO_PROTOCOL protocol;
    SimUsbDevice *self;
  };
  static SimUsbDevice *From(EFI_USB_IO_PROTOCOL *This);

  static EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This,
                                           EFI_USB_DEVICE_REQUEST *Request,
                                           EFI_USB_DATA_DIRECTION Direction, uint32_t Timeout,
                                           void *Data, UINTN DataLength, uint32_t *Status);
  static EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *This, uint8_t DeviceEndpoint,
                                        void *Data, UINTN *DataLength, UINTN Timeout,
                                        uint32_t *Status);
  static EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, BOOLEAN, UINTN,
                                                  UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, void *);
  static EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *, UINTN *,
                                                 UINTN, uint32_t *);
  static EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *, UINTN,
                                               uint32_t *);
  static EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *, UINTN,
                                                    EFI_ASYNC_USB_TRANSFER_CALLBACK, void *);
  static EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
  static EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
  static EFI_STATUS EFIAPI GetInterfaceDescriptor(
      EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
  static EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, uint8_t EndpointIndex,
                                                 EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
  static EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *, uint16_t, uint8_t, CHAR16 **);
  static EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *, uint16_t **, uint16_t *);
  static EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This);

  Wrapper wrapper_;
  EFI_USB_DEVICE_DESCRIPTOR device_{};
  std::vector<UsbEndpoint> endpoints_;
  UsbFunction *function_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS failDevice_ = EFI_SUCCESS;
  EFI_STATUS failInterface_ = EFI_SUCCESS;
  EFI_STATUS failEndpoint_ = EFI_SUCCESS;
  uint8_t failEndpointIndex_ = 0;
  std::vector<UsbTransferRecord> log_;
  uint64_t deviceDescriptorReads_ = 0;
};

}  // namespace sim
