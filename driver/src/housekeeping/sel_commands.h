// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fields of the SEL command responses (Storage NetFn) that the SEL
// clock synchronisation and the SEL erase read; the command codes are in
// include/ipmi_commands.h.
#pragma once

#include <stdint.h>

// Get SEL Info response: completion code, version, entries (2), free space
// (2), last addition (4), last erase (4), operation support.
constexpr uint8_t kGetSelInfoResponseSize = 15;
constexpr uint8_t kSelInfoOperationSupportByte = 14;
constexpr uint8_t kSelSupportOverflow = 0x80;     // entries were dropped for lack of space
constexpr uint8_t kSelSupportDeleteEntry = 0x08;  // Delete SEL Entry is supported
constexpr uint8_t kSelSupportReserve = 0x02;      // Reserve SEL is supported

// Reserve SEL response: completion code, reservation ID (least significant byte first).
constexpr uint8_t kReservationSize = 3;

// Completion codes the SEL commands answer with.
constexpr uint8_t kCcSelNotSupportedForRecord = 0x80;  // Delete SEL Entry: not for this record type
constexpr uint8_t kCcSelEraseInProgress = 0x81;
constexpr uint8_t kCcReservationCancelled = 0xC5;
