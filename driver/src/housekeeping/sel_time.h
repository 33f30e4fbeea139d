// SPDX-License-Identifier: BSD-2-Clause-Patent
// SEL time synchronisation from the real-time clock.
#pragma once

#include "uefi/efi_base.h"

// The Add SEL Entry request that brackets a change of the SEL clock: a
// system event record of the System Event sensor type, offset 05h
// (timestamp clock synch). The BMC fills in the record ID and the timestamp.
struct TimestampClockSyncRecord {
  uint8_t RecordId[2];
  uint8_t RecordType;  // 0x02: system event record
  uint8_t Timestamp[4];
  uint8_t GeneratorId[2];  // 0x01 0x00: system software ID 0, channel 0, LUN 0
  uint8_t EventMessageRevision;
  uint8_t SensorType;  // 0x12: System Event
  uint8_t SensorNumber;
  uint8_t EventDirType;  // 0x6F: assertion, sensor-specific
  uint8_t EventData1;    // 0x05: timestamp clock synch
  uint8_t EventData2;    // bit 7: second record of the pair
  uint8_t EventData3;
};
static_assert(sizeof(TimestampClockSyncRecord) == 16, "an Add SEL Entry request is 16 bytes");
static_assert(offsetof(TimestampClockSyncRecord, RecordId) == 0, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, RecordType) == 2, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, Timestamp) == 3, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, GeneratorId) == 7, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, EventMessageRevision) == 9, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, SensorType) == 10, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, SensorNumber) == 11, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, EventDirType) == 12, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, EventData1) == 13, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, EventData2) == 14, "record layout");
static_assert(offsetof(TimestampClockSyncRecord, EventData3) == 15, "record layout");

// Fills *record; secondOfPair selects event data 2 = 0x80 instead of 0x00.
void BuildTimestampClockSyncRecord(TimestampClockSyncRecord *record, bool secondOfPair);

// Converts a real-time-clock reading to SEL time, seconds since
// 1970-01-01 00:00:00 (TimeZone, Daylight and Nanosecond ignored; readings
// after 2106-02-07 06:28:15 wrap modulo 2^32).
// EFI_SUCCESS: *seconds holds the result.
// EFI_INVALID_PARAMETER: a null pointer, a year before 1970, or a field out
//   of its calendar range (month 1-12, day 1 to the length of that month,
//   29 February in leap years only, hour 0-23, minute and second 0-59);
//   *seconds is left as it was.
[[nodiscard]] EFI_STATUS EfiTimeToSelSeconds(const EFI_TIME *time, uint32_t *seconds);

// Notification armed on the real-time-clock architectural protocol: once
// that protocol is found, synchronises the SEL clock and closes its event.
void EFIAPI OnRtcReady(EFI_EVENT event, void *context);

// Sets the SEL clock from the real-time clock when the two differ by more
// than two seconds, bracketed by the two timestamp-clock-synch records. The
// clock is read again right before Set SEL Time, so the time set is that of
// the moment of setting, not of the comparison before the SEL clean-up.
// EFI_SUCCESS: the clocks agreed, the sync is done, or the BMC refused a
//   record (non-zero completion code; the sequence stops there).
// EFI_NOT_READY: there is no IpmiInstance; nothing is sent.
// EFI_INVALID_PARAMETER: the clock reading cannot be converted (before
//   1970 or out of range); nothing is written to the BMC.
// Otherwise the failing transport or GetTime status (a failing second
// reading leaves the first record alone and the SEL time unchanged), or that
// of the final Set SEL Time UTC Offset.
[[nodiscard]] EFI_STATUS SyncSelTime();
