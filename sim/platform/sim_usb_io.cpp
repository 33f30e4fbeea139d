// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/sim_usb_io.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/common/status_name.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

// The two IDs are starting values that Configure can replace. The version fields are binary-coded
// decimal, so 0x0200 reads as USB 2.0.
SimUsbDevice::SimUsbDevice(uint16_t vendorId, uint16_t productId) {
  device_.Length = sizeof(EFI_USB_DEVICE_DESCRIPTOR);
  device_.DescriptorType = USB_DESC_TYPE_DEVICE;
  device_.BcdUSB = 0x0200;
  device_.MaxPacketSize0 = 64;
  device_.IdVendor = vendorId;
  device_.IdProduct = productId;
  device_.BcdDevice = 0x0100;
  device_.NumConfigurations = 1;

  EFI_USB_IO_PROTOCOL &p = wrapper_.protocol;
  p.UsbControlTransfer = &SimUsbDevice::ControlTransfer;
  p.UsbBulkTransfer = &SimUsbDevice::BulkTransfer;
  p.UsbAsyncInterruptTransfer = &SimUsbDevice::AsyncInterruptTransfer;
  p.UsbSyncInterruptTransfer = &SimUsbDevice::SyncInterruptTransfer;
  p.UsbIsochronousTransfer = &SimUsbDevice::IsochronousTransfer;
  p.UsbAsyncIsochronousTransfer = &SimUsbDevice::AsyncIsochronousTransfer;
  p.UsbGetDeviceDescriptor = &SimUsbDevice::GetDeviceDescriptor;
  p.UsbGetConfigDescriptor = &SimUsbDevice::GetConfigDescriptor;
  p.UsbGetInterfaceDescriptor = &SimUsbDevice::GetInterfaceDescriptor;
  p.UsbGetEndpointDescriptor = &SimUsbDevice::GetEndpointDescriptor;
  p.UsbGetStringDescriptor = &SimUsbDevice::GetStringDescriptor;
  p.UsbGetSupportedLanguages = &SimUsbDevice::GetSupportedLanguages;
  p.UsbPortReset = &SimUsbDevice::PortReset;
  // The static operations find their device through this pointer, so the object has to stay at the
  // address where it was constructed.
  wrapper_.self = this;
}

EFI_HANDLE SimUsbDevice::Install(SimFirmware &firmware) {
  // The protocol lives inside this object, so the device must outlive the firmware's use of it.
  handle_ = firmware.InstallProtocol(nullptr, kUsbIoProtocolGuid, Protocol());
  return handle_;
}

SimUsbDevice *SimUsbDevice::From(EFI_USB_IO_PROTOCOL *This) {
  // From casts the protocol pointer directly to the wrapper, which is valid only with the protocol
  // at offset 0.
  static_assert(offsetof(Wrapper, protocol) == 0, "the protocol leads the wrapper");
  return reinterpret_cast<Wrapper *>(This)->self;
}

EFI_STATUS EFIAPI SimUsbDevice::ControlTransfer(EFI_USB_IO_PROTOCOL *This,
                                                EFI_USB_DEVICE_REQUEST *Request,
                                                EFI_USB_DATA_DIRECTION Direction, uint32_t Timeout,
                                                void *Data, UINTN DataLength, uint32_t *Status) {
  // Calls refused here leave no trace in the log, because there may be no device or request to
  // record.
  if (This == nullptr || Request == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  SimUsbDevice *self = From(This);
  UsbTransferRecord record;
  record.control = true;
  // The request is copied, so the log entry stays valid after the caller's structure is gone.
  record.setup = *Request;
  record.in = Direction == EfiUsbDataIn;
  record.requestedLength = DataLength;
  record.timeout = Timeout;
  *Status = EFI_USB_NOERROR;
  EFI_STATUS status;
  // Any one sign of a data stage is enough: a request marked as having no data but with a length
  // of 8 is stalled too.
  if (Direction != EfiUsbNoData || Data != nullptr || DataLength != 0) {
    // Only requests without a data stage are modelled.
    *Status = EFI_USB_ERR_STALL;
    status = EFI_DEVICE_ERROR;
  } else if (self->function_ == nullptr) {
    *Status = EFI_USB_ERR_STALL;
    status = EFI_DEVICE_ERROR;
  } else {
    // The transfer status was preset to no error, so the function needs to write it only when it
    // has something else to report.
    status = self->function_->Control(*Request, Status);
  }
  // Filled in after the outcome is known, so that the log shows exactly what the caller receives,
  // stalls included.
  record.status = status;
  record.usbStatus = *Status;
  self->log_.push_back(record);
  return status;
}

EFI_STATUS EFIAPI SimUsbDevice::BulkTransfer(EFI_USB_IO_PROTOCOL *This, uint8_t DeviceEndpoint,
                                             void *Data, UINTN *DataLength, UINTN Timeout,
                                             uint32_t *Status) {
  if (This == nullptr || Data == nullptr || DataLength == nullptr || Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SimUsbDevice *self = From(This);
  UsbTransferRecord record;
  record.endpoint = DeviceEndpoint;
  // The top bit of an endpoint address gives the direction: 0x81 is an IN endpoint, 0x02 an OUT
  // endpoint.
  record.in = (DeviceEndpoint & USB_ENDPOINT_DIR_IN) != 0;
  // The length is both input and output, so the requested value has to be saved before the
  // transfer overwrites it.
  record.requestedLength = *DataLength;
  record.timeout = Timeout;
  *Status = EFI_USB_NOERROR;

  bool isBulk = false;
  // Address and attributes must both match: an interrupt endpoint at this address does not accept
  // bulk transfers.
  for (const UsbEndpoint &endpoint : self->endpoints_) {
    if (endpoint.address == DeviceEndpoint && endpoint.attributes == USB_ENDPOINT_BULK) {
      isBulk = true;
    }
  }
  // Outgoing data is captured before the transfer, while the length still says how much the caller
  // offered. The log thus keeps the full data even if less is accepted or the call fails.
  if (!record.in) {
    const uint8_t *bytes = static_cast<const uint8_t *>(Data);
    record.bytes.assign(bytes, bytes + *DataLength);
  }
  EFI_STATUS status;
  if (!isBulk) {
    *DataLength = 0;
    // A wrong endpoint is treated as a caller's mistake: nothing moves and the USB status stays at
    // no error, but the attempt is still logged.
    status = EFI_INVALID_PARAMETER;
  } else if (self->function_ == nullptr) {
    *DataLength = 0;
    *Status = EFI_USB_ERR_TIMEOUT;
    // With no function attached a bulk transfer times out, whereas a control request stalls; both
    // return the same device error.
    status = EFI_DEVICE_ERROR;
  } else {
    // The function has to leave the number of bytes moved in the length, and for IN transfers that
    // must not exceed the buffer, because that many bytes are copied into the log below.
    status =
        self->function_->Bulk(DeviceEndpoint, static_cast<uint8_t *>(Data), DataLength, Status);
  }
  record.movedLength = *DataLength;
  // Incoming data exists only after the transfer. On the two failing paths above the length is
  // zero, so the entry holds no bytes.
  if (record.in) {
    const uint8_t *bytes = static_cast<const uint8_t *>(Data);
    record.bytes.assign(bytes, bytes + *DataLength);
  }
  record.status = status;
  record.usbStatus = *Status;
  self->log_.push_back(record);
  return status;
}

// The unsupported transfer types return at once, without looking at their arguments or adding to
// the log.
EFI_STATUS EFIAPI SimUsbDevice::AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, BOOLEAN,
                                                       UINTN, UINTN,
                                                       EFI_ASYNC_USB_TRANSFER_CALLBACK, void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimUsbDevice::SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *,
                                                      UINTN *, UINTN, uint32_t *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimUsbDevice::IsochronousTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *, UINTN,
                                                    uint32_t *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimUsbDevice::AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, uint8_t, void *,
                                                         UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                                         void *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SimUsbDevice::GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                    EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor) {
  if (This == nullptr || DeviceDescriptor == nullptr) return EFI_INVALID_PARAMETER;
  SimUsbDevice *self = From(This);
  // Counted before the failure check, so reads that were made to fail are included.
  ++self->deviceDescriptorReads_;
  if (self->failDevice_ != EFI_SUCCESS) return self->failDevice_;
  *DeviceDescriptor = self->device_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUsbDevice::GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                    EFI_USB_CONFIG_DESCRIPTOR *Config) {
  if (This == nullptr || Config == nullptr) return EFI_INVALID_PARAMETER;
  SimUsbDevice *self = From(This);
  // Clearing first leaves the fields not set below, such as the string index, at zero.
  std::memset(Config, 0, sizeof(*Config));
  Config->Length = sizeof(EFI_USB_CONFIG_DESCRIPTOR);
  Config->DescriptorType = USB_DESC_TYPE_CONFIG;
  // The total covers the descriptors that follow this one as well. With the standard sizes of 9, 9
  // and 7 bytes and two endpoints it is 9 + 9 + 14 = 32.
  Config->TotalLength = static_cast<uint16_t>(
      sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) +
      self->endpoints_.size() * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR));
  Config->NumInterfaces = 1;
  Config->ConfigurationValue = 1;
  Config->Attributes = 0x80;
  // In USB 2.0 this field counts units of 2 mA, so 50 means 100 mA.
  Config->MaxPower = 50;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUsbDevice::GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                       EFI_USB_INTERFACE_DESCRIPTOR *Interface) {
  if (This == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  SimUsbDevice *self = From(This);
  // An armed failure returns before the caller's structure is touched.
  if (self->failInterface_ != EFI_SUCCESS) return self->failInterface_;
  std::memset(Interface, 0, sizeof(*Interface));
  Interface->Length = sizeof(EFI_USB_INTERFACE_DESCRIPTOR);
  Interface->DescriptorType = USB_DESC_TYPE_INTERFACE;
  // Taken from the same list that GetEndpointDescriptor indexes, so a driver looping up to this
  // count finds each endpoint.
  Interface->NumEndpoints = static_cast<uint8_t>(self->endpoints_.size());
  Interface->InterfaceClass = 0x08;     // mass storage
  Interface->InterfaceSubClass = 0x06;  // SCSI transparent command set
  Interface->InterfaceProtocol = 0x50;  // bulk-only transport
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUsbDevice::GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                      uint8_t EndpointIndex,
                                                      EFI_USB_ENDPOINT_DESCRIPTOR *Endpoint) {
  if (This == nullptr || Endpoint == nullptr) return EFI_INVALID_PARAMETER;
  SimUsbDevice *self = From(This);
  // Checked ahead of the range test, so an index past the end can also be made to return the
  // configured status.
  if (self->failEndpoint_ != EFI_SUCCESS && EndpointIndex == self->failEndpointIndex_) {
    return self->failEndpoint_;
  }
  // Indexes start at 0: with two endpoints, index 2 is the first that is not found.
  if (EndpointIndex >= self->endpoints_.size()) return EFI_NOT_FOUND;
  const UsbEndpoint &e = self->endpoints_[EndpointIndex];
  std::memset(Endpoint, 0, sizeof(*Endpoint));
  Endpoint->Length = sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  Endpoint->DescriptorType = USB_DESC_TYPE_ENDPOINT;
  Endpoint->EndpointAddress = e.address;
  Endpoint->Attributes = e.attributes;
  Endpoint->MaxPacketSize = e.maxPacketSize;
  // A polling interval is reported just for interrupt endpoints; the others get 0.
  Endpoint->Interval = e.attributes == USB_ENDPOINT_INTERRUPT ? 8 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUsbDevice::GetStringDescriptor(EFI_USB_IO_PROTOCOL *, uint16_t, uint8_t,
                                                    CHAR16 **) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI SimUsbDevice::GetSupportedLanguages(EFI_USB_IO_PROTOCOL *, uint16_t **,
                                                      uint16_t *) {
  return EFI_UNSUPPORTED;
}
// A reset succeeds without changing anything: the log, the endpoints and the armed failures stay
// as they were.
EFI_STATUS EFIAPI SimUsbDevice::PortReset(EFI_USB_IO_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Keys of a USB device object:
//   "vendorId", "productId": the device descriptor's identity.
//   "endpoints": [{"address": n, "attributes": n, "maxPacketSize": n}, ...],
//       in descriptor order.
//   "failDeviceDescriptor", "failInterfaceDescriptor": a status (name or
//       number) the descriptor call returns from now on; null clears it.
//   "failEndpointDescriptor": {"index": n, "status": ...} or null.
void SimUsbDevice::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "usb device",
                  {"vendorId", "productId", "endpoints", "failDeviceDescriptor",
                   "failInterfaceDescriptor", "failEndpointDescriptor"});
  // Success doubles as "no failure armed" in the descriptor calls, which is how null clears one.
  auto status = [](const nlohmann::json &value, const std::string &key) {
    return value.is_null() ? EFI_SUCCESS : EfiStatusFromJson(value, key);
  };
  // Only keys that are present take effect, so a later call can change one setting and keep the
  // rest. No key depends on another, so their order does not matter.
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    const nlohmann::json &value = it.value();
    if (key == "vendorId") {
      device_.IdVendor = static_cast<uint16_t>(ConfigNumber(value, "usb device.vendorId", 0xFFFF));
    } else if (key == "productId") {
      device_.IdProduct =
          static_cast<uint16_t>(ConfigNumber(value, "usb device.productId", 0xFFFF));
    } else if (key == "endpoints") {
      if (!value.is_array()) throw std::runtime_error("usb device.endpoints: expected an array");
      // The new list is built aside and assigned after the last entry, so an entry that throws
      // leaves the previous endpoints in place. An empty array removes them all.
      std::vector<UsbEndpoint> endpoints;
      for (const nlohmann::json &entry : value) {
        CheckConfigKeys(entry, "usb device.endpoints[]",
                        {"address", "attributes", "maxPacketSize"});
        // Fields missing from an entry keep the defaults of UsbEndpoint.
        UsbEndpoint endpoint;
        for (auto field = entry.begin(); field != entry.end(); ++field) {
          if (field.key() == "address") {
            endpoint.address = static_cast<uint8_t>(
                ConfigNumber(field.value(), "usb device.endpoints.address", 0xFF));
          } else if (field.key() == "attributes") {
            endpoint.attributes = static_cast<uint8_t>(
                ConfigNumber(field.value(), "usb device.endpoints.attributes", 0xFF));
          } else if (field.key() == "maxPacketSize") {
            endpoint.maxPacketSize = static_cast<uint16_t>(
                ConfigNumber(field.value(), "usb device.endpoints.maxPacketSize", 0xFFFF));
          }
        }
        endpoints.push_back(endpoint);
      }
      endpoints_ = endpoints;
    } else if (key == "failDeviceDescriptor") {
      failDevice_ = status(value, "usb device.failDeviceDescriptor");
    } else if (key == "failInterfaceDescriptor") {
      failInterface_ = status(value, "usb device.failInterfaceDescriptor");
    } else if (key == "failEndpointDescriptor") {
      if (value.is_null()) {
        // The old index may stay, since it is consulted only while the status is a failure.
        failEndpoint_ = EFI_SUCCESS;
        continue;
      }
      CheckConfigKeys(value, "usb device.failEndpointDescriptor", {"index", "status"});
      // Defaults come first, so either field may be left out: {"index": 2} fails endpoint 2 with a
      // device error, and a status alone applies to endpoint 0.
      failEndpointIndex_ = 0;
      failEndpoint_ = EFI_DEVICE_ERROR;
      for (auto field = value.begin(); field != value.end(); ++field) {
        if (field.key() == "index") {
          failEndpointIndex_ = static_cast<uint8_t>(
              ConfigNumber(field.value(), "usb device.failEndpointDescriptor.index", 0xFF));
        } else if (field.key() == "status") {
          failEndpoint_ = EfiStatusFromJson(field.value(), "usb device.failEndpointDescriptor");
        }
      }
    }
  }
}

}  // namespace sim
