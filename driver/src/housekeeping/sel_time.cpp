// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SEL clock follows the real-time clock: once per boot the driver reads
// both and, when they differ by more than two seconds, sets the SEL time,
// bracketing the change with the pair of timestamp-clock-synch records and
// applying the SEL-full policy before each of them.
#include "housekeeping/sel_time.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "housekeeping/sel_erase.h"
#include "include/ipmi_commands.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// No UTC offset specified; also taken when the BMC's offset cannot be read.
constexpr uint16_t kUtcOffsetUnspecified = 0x07FF;

// Clocks that differ by no more than this agree.
constexpr uint32_t kSelTimeTolerance = 2;

constexpr uint32_t kFirstYear = 1970;

// Days before each month; the leap day is counted separately.
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Month lengths, February without its leap day.
constexpr uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Days in a month (1-12) of that year.
uint32_t DaysInMonth(uint32_t year, uint32_t month) {
  const uint32_t days = kDaysInMonth[month - 1];
  return month == 2 && IsLeapYear(year) ? days + 1 : days;
}

// Leap years from year 1 to year inclusive.
uint32_t LeapYearsThrough(uint32_t year) { return year / 4 - year / 100 + year / 400; }

// *received, when given, is the response size the transport reported.
[[nodiscard]] EFI_STATUS SendStorage(IpmiTransport *transport, uint8_t command, uint8_t *request,
                                     uint8_t requestSize, uint8_t *response, uint8_t responseSize,
                                     uint8_t *received = nullptr) {
  uint8_t size = responseSize;
  const EFI_STATUS status = transport->SendCommand(transport, kNetFnStorage, 0, command, request,
                                                   requestSize, response, &size);
  if (received != nullptr) *received = size;
  return status;
}

// Add SEL Entry of one record of the pair. *accepted is true when the BMC
// answered completion code 0.
[[nodiscard]] EFI_STATUS AddClockSyncRecord(IpmiTransport *transport, bool secondOfPair,
                                            bool *accepted) {
  TimestampClockSyncRecord record;
  BuildTimestampClockSyncRecord(&record, secondOfPair);
  // Completion code, then the record ID the BMC assigned.
  uint8_t response[3] = {0xFF, 0, 0};
  EFI_STATUS status =
      SendStorage(transport, IpmiStorage::kAddSelEntry, reinterpret_cast<uint8_t *>(&record),
                  sizeof(record), response, sizeof(response));
  *accepted = !EfiError(status) && response[0] == 0;
  return status;
}

// The real-time clock as SEL seconds: GetTime's status, or the conversion's
// refusal of a reading that has no SEL time.
[[nodiscard]] EFI_STATUS ReadRtcSeconds(uint32_t *seconds) {
  EFI_TIME now;
  ZeroMem(&now, sizeof(now));
  const EFI_STATUS status = gRT->GetTime(&now, nullptr);
  if (EfiError(status)) return status;
  return EfiTimeToSelSeconds(&now, seconds);
}

}  // namespace

void BuildTimestampClockSyncRecord(TimestampClockSyncRecord *record, bool secondOfPair) {
  ZeroMem(record, sizeof(*record));
  record->RecordType = 0x02;
  record->GeneratorId[0] = 0x01;
  record->GeneratorId[1] = 0x00;
  record->EventMessageRevision = 0x04;
  record->SensorType = 0x12;
  record->SensorNumber = 0x00;
  record->EventDirType = 0x6F;
  record->EventData1 = 0x05;
  record->EventData2 = secondOfPair ? 0x80 : 0x00;
  record->EventData3 = 0xFF;
}

EFI_STATUS EfiTimeToSelSeconds(const EFI_TIME *time, uint32_t *seconds) {
  if (time == nullptr || seconds == nullptr) return EFI_INVALID_PARAMETER;
  // 1970 is the epoch of the SEL clock: an earlier year has no SEL time.
  // The month indexes a table, and no field may lie outside what a clock
  // shows: a 30 February would otherwise pass for a day of March.
  if (time->Year < kFirstYear || time->Month < 1 || time->Month > 12 || time->Day < 1 ||
      time->Day > DaysInMonth(time->Year, time->Month) || time->Hour > 23 || time->Minute > 59 ||
      time->Second > 59) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t year = time->Year;
  uint32_t leaps = LeapYearsThrough(year) - LeapYearsThrough(kFirstYear - 1);
  if (IsLeapYear(year) && time->Month < 3) leaps -= 1;  // its 29 February is still to come
  const uint32_t days =
      (year - kFirstYear) * 365u + leaps + kDaysBeforeMonth[time->Month - 1] + time->Day - 1u;
  *seconds = ((days * 24u + time->Hour) * 60u + time->Minute) * 60u + time->Second;
  return EFI_SUCCESS;
}

EFI_STATUS SyncSelTime() {
  if (gIpmiInstance == nullptr) return EFI_NOT_READY;
  IpmiTransport *transport = &gIpmiInstance->Transport;

  // The offset is written back as read after the change: bytes kept as they came.
  // An answer without both offset bytes has not told the offset: writing
  // back what the buffer held would set one the BMC never had.
  uint8_t offsetResponse[3] = {0, 0, 0};
  uint8_t offsetReceived = 0;
  EFI_STATUS status = SendStorage(transport, IpmiStorage::kGetSelTimeUtcOffset, nullptr, 0,
                                  offsetResponse, sizeof(offsetResponse), &offsetReceived);
  if (EfiError(status) || offsetResponse[0] != 0 || offsetReceived < sizeof(offsetResponse)) {
    offsetResponse[1] = static_cast<uint8_t>(kUtcOffsetUnspecified & 0xFF);
    offsetResponse[2] = static_cast<uint8_t>(kUtcOffsetUnspecified >> 8);
  }
  const uint16_t utcOffset =
      static_cast<uint16_t>(offsetResponse[1] | (static_cast<uint16_t>(offsetResponse[2]) << 8));

  // Completion code, SEL time (least significant byte first). The completion
  // code is not looked at: a success status carries the time.
  uint8_t timeResponse[5] = {0, 0, 0, 0, 0};
  status = SendStorage(transport, IpmiStorage::kGetSelTime, nullptr, 0, timeResponse,
                       sizeof(timeResponse));
  if (EfiError(status)) return status;
  const uint32_t selTime = static_cast<uint32_t>(timeResponse[1]) |
                           (static_cast<uint32_t>(timeResponse[2]) << 8) |
                           (static_cast<uint32_t>(timeResponse[3]) << 16) |
                           (static_cast<uint32_t>(timeResponse[4]) << 24);

  uint32_t t = 0;
  status = ReadRtcSeconds(&t);
  if (EfiError(status)) return status;

  // Within two seconds either way. Both bounds are computed modulo 2^32 and
  // compared unsigned: next to the wrap of the 32-bit clock the window is
  // empty, so a SEL time of 0xFFFFFFFF ("unspecified") never passes for
  // 1970-01-01 00:00:01 and the clock is set.
  const uint32_t low = t - kSelTimeTolerance;
  const uint32_t high = t + kSelTimeTolerance;
  if (low <= selTime && selTime <= high) return EFI_SUCCESS;

  bool accepted = false;
  SelFullCleanup();
  status = AddClockSyncRecord(transport, false, &accepted);
  if (EfiError(status)) return status;
  if (!accepted) return EFI_SUCCESS;

  // The clean-up and the first record may have taken a minute on a slow BMC
  // with a long erasure: the clock is set from the time of setting it.
  status = ReadRtcSeconds(&t);
  if (EfiError(status)) return status;
  uint8_t newTime[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                        static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 24)};
  uint8_t setResponse[1] = {0};
  status = SendStorage(transport, IpmiStorage::kSetSelTime, newTime, sizeof(newTime), setResponse,
                       sizeof(setResponse));
  if (EfiError(status)) return status;

  SelFullCleanup();
  status = AddClockSyncRecord(transport, true, &accepted);
  if (EfiError(status)) return status;
  if (!accepted) return EFI_SUCCESS;

  if (utcOffset == kUtcOffsetUnspecified) return EFI_SUCCESS;
  uint8_t offsetRequest[2] = {offsetResponse[1], offsetResponse[2]};
  return SendStorage(transport, IpmiStorage::kSetSelTimeUtcOffset, offsetRequest,
                     sizeof(offsetRequest), setResponse, sizeof(setResponse));
}

void EFIAPI OnRtcReady(EFI_EVENT event, void * /*context*/) {
  void *rtc = nullptr;
  if (EfiError(gBS->LocateProtocol(&kRealTimeClockArchProtocolGuid, nullptr, &rtc))) {
    DebugConsoleLine("OnRtcReady: real-time clock absent, waiting");
    return;  // armed still: the protocol's installation signals again
  }
  const EFI_STATUS status = SyncSelTime();
  DebugConsoleLine("OnRtcReady: SEL time synchronised, status %s",
                   EfiError(status) ? "error" : "ok");
  // Done for this boot (through the core, which keeps the driver's events).
  CloseDriverEvent(event);
}
