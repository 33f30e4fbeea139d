// SPDX-License-Identifier: BSD-2-Clause-Patent
// SEL records and BMC timestamps as text, in the layout `ipmitool sel list`
// prints them, e.g.
//   "   1 | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Upper Critical going high | Asserted"
// Freestanding, so that the UEFI Shell tool and the simulator's reports
// share one formatter. Times are UTC: a BMC's SEL clock carries no zone.
#pragma once

#include <stdint.h>

#include "format/text.h"

namespace format {

constexpr uint32_t kSelRecordSize = 16;

// Timestamps below this count seconds since the BMC started, not since 1970.
constexpr uint32_t kSelFirstRealTimestamp = 0x20000000;
constexpr uint32_t kSelTimestampUnspecified = 0xFFFFFFFF;

struct CivilTime {
  uint32_t year;   // e.g. 2026
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
};

CivilTime CivilFromSeconds(uint32_t secondsSince1970);
// False for a date that does not exist (31 April, 29 February 2025, hour
// 24...) or one outside the 32-bit second count from 1970 to 2106.
bool SecondsFromCivil(const CivilTime &time, uint32_t *secondsSince1970);

// "MM/DD/YY HH:MM:SS UTC", as ipmitool prints SEL times.
void FormatSelTime(uint32_t secondsSince1970, Text &out);

// One record, without the line end.
void FormatSelRecord(const uint8_t record[kSelRecordSize], Text &out);

// The name of an IPMI sensor type ("System Event"), "Unknown" when none.
const char *SelSensorTypeText(uint8_t sensorType);

}  // namespace format
