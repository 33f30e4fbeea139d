// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SEL-full policy: what the driver does with an overflowed SEL before it
// adds a timestamp-clock-synch record.
#pragma once

#include "include/ipmi_transport.h"

// Values of the "ServerSetup" byte SelFullPolicy.
constexpr uint8_t kSelFullPolicyClear = 1;        // Clear SEL
constexpr uint8_t kSelFullPolicyDeleteFirst = 2;  // Delete SEL Entry, record ID 0x0000

// Bound of the erasure-status polling of WaitSelEraseDone.
constexpr uint32_t kSelEraseStatusQueries = 512;

// When the SEL has overflowed, applies the SelFullPolicy read afresh from
// "ServerSetup". Every failure is swallowed: the caller goes on with its record.
void SelFullCleanup();

// True when Get SEL Info succeeds with completion code 0 and all its bytes
// and reports the overflow bit; a null transport, a failing command, or a
// refused or short answer gives false.
bool SelOverflowed(IpmiTransport *transport);

// Erases by policy 1 (clear the whole SEL) or 2 (delete the first entry).
// EFI_SUCCESS: erased.
// EFI_INVALID_PARAMETER: null transport or another policy; nothing sent.
// EFI_UNSUPPORTED: policy 2 on a BMC without Delete SEL Entry (operation
//   support bit 3 clear, or completion code 0x80).
// EFI_NOT_READY: policy 2 while an erasure is in progress (completion code 0x81).
// EFI_NO_RESPONSE: policy 1 and the erasure did not complete within 512 status queries.
// EFI_DEVICE_ERROR: Get SEL Info answered with a non-zero completion code
//   or short, or the reservation was refused (non-zero code or no ID);
//   nothing erased.
// Otherwise the failing transport status.
[[nodiscard]] EFI_STATUS EraseSel(IpmiTransport *transport, uint8_t policy);

// Polls Clear SEL for the erasure status, at most 512 times with no pause;
// a cancelled reservation (0xC5) is renewed into *reservation (3 bytes laid
// out as the Reserve SEL response; a refused renewal keeps the old ID) and
// the budget goes on.
// EFI_SUCCESS: the erasure is complete.
// EFI_INVALID_PARAMETER: a null argument; nothing sent.
// EFI_NO_RESPONSE: still not complete after 512 queries.
// Otherwise the failing transport status of a new Reserve SEL.
[[nodiscard]] EFI_STATUS WaitSelEraseDone(IpmiTransport *transport, uint8_t *reservation);
