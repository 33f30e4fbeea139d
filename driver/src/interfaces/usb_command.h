// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMI command exchange with the BMC's virtual USB device: a 36-byte
// command header in block 1 and the request or response payload in block 2.
#pragma once

#include "include/interface_area.h"

constexpr char kConfigHostSignature[16] = {'$', 'Q', '7', '-', 'C', 'O', 'N', 'F',
                                           'I', 'G', '-', 'H', 'O', 'S', 'T', '$'};

// Header status values set by the BMC; bit 15 means "still working".
constexpr uint16_t kConfigHostStatusSuccess = 0x0000;
constexpr uint16_t kConfigHostStatusBusy = 0x8000;

// How often the header is polled while the BMC is busy, and the pause
// between two polls in microseconds.
constexpr uint32_t kUsbBusyPollLimit = 2000;
constexpr uint64_t kUsbBusyPollDelayUs = 1000;

// Little-endian, as the device reads and writes it.
struct ConfigHostHeader {
  char Signature[16];
  uint16_t Reserved0;
  uint16_t Status;
  uint32_t RequestLength;   // payload bytes the host wrote: request data + 2
  uint32_t ResponseLength;  // payload bytes of the response, set by the BMC
  uint8_t Reserved1[8];
};
static_assert(sizeof(ConfigHostHeader) == 36, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, Signature) == 0, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, Reserved0) == 16, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, Status) == 18, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, RequestLength) == 20, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, ResponseLength) == 24, "ConfigHostHeader layout");
static_assert(offsetof(ConfigHostHeader, Reserved1) == 28, "ConfigHostHeader layout");

// Writes the header and the request payload (whose first two bytes wait in
// the transfer buffer), then polls the header until the BMC is done. *length
// is the payload length on entry and the response length on success.
// EFI_INVALID_PARAMETER for BMC status 1 or 2, EFI_UNSUPPORTED for 3,
// EFI_DEVICE_ERROR for any other status (a BMC still busy after 2000 polls
// included); a failing transaction's status.
[[nodiscard]] EFI_STATUS UsbWriteRequest(InterfaceArea *area, const uint8_t *requestData,
                                         uint32_t *length);

// Reads *length payload bytes into responseData and then the final header;
// *length becomes the final header's response length and *stored (may be
// null) the number of payload bytes the device actually delivered.
// EFI_DEVICE_ERROR when the final status is not 0; a failing transaction's
// status.
[[nodiscard]] EFI_STATUS UsbReadResponse(InterfaceArea *area, uint8_t *responseData,
                                         uint32_t *length, uint8_t *completionCode,
                                         uint32_t *stored);
