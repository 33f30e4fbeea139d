// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's two platform configuration values: the selected interface,
// published for the platform, and the USB bulk-transfer timeout, read from
// it. Where they live is a board-profile choice (Policy.PcdTokenSpace): token
// numbers 20 and 21 of the token-number PCD protocol, for a platform whose
// PCD database was built to give those numbers these meanings, or the
// driver's own DynamicEx token space through the PI PCD protocol.
#pragma once

#include <stdint.h>

// The bulk-transfer timeout the token space's profiles use when the value is
// absent or 0: a USB I/O bulk transfer with timeout 0 waits without limit.
constexpr uint16_t kUsbBulkTimeoutDefaultMs = 5000;

// Publishes the selected InterfaceType. Nothing happens when the PCD service
// is missing or, in the token space, does not hold the value; the result is
// only a report to the platform and is not returned.
void PcdPublishInterfaceType(uint8_t interfaceType);

// The timeout of every USB bulk transfer, in milliseconds.
uint16_t PcdUsbBulkTimeoutMs();
