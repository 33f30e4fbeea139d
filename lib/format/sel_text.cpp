// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "format/sel_text.h"

namespace format {
namespace {

// Sensor types 0x00 to 0x2C.
const char *const kSensorTypeNames[] = {
    "reserved",
    "Temperature",
    "Voltage",
    "Current",
    "Fan",
    "Physical Security",
    "Platform Security",
    "Processor",
    "Power Supply",
    "Power Unit",
    "Cooling Device",
    "Other",
    "Memory",
    "Drive Slot / Bay",
    "POST Memory Resize",
    "System Firmwares",
    "Event Logging Disabled",
    "Watchdog1",
    "System Event",
    "Critical Interrupt",
    "Button",
    "Module / Board",
    "Microcontroller",
    "Add-in Card",
    "Chassis",
    "Chip Set",
    "Other FRU",
    "Cable / Interconnect",
    "Terminator",
    "System Boot Initiated",
    "Boot Error",
    "OS Boot",
    "OS Critical Stop",
    "Slot / Connector",
    "System ACPI Power State",
    "Watchdog2",
    "Platform Alert",
    "Entity Presence",
    "Monitor ASIC",
    "LAN",
    "Management Subsys Health",
    "Battery",
    "Session Audit",
    "Version Change",
    "FRU State",
};

// ipmitool's texts for the "going low" offsets end in a space, which shows
// as a double space before the next column; kept so that the columns match.
const char *const kThresholdEvents[] = {
    "Lower Non-critical going low ",    "Lower Non-critical going high",
    "Lower Critical going low ",        "Lower Critical going high",
    "Lower Non-recoverable going low ", "Lower Non-recoverable going high",
    "Upper Non-critical going low ",    "Upper Non-critical going high",
    "Upper Critical going low ",        "Upper Critical going high",
    "Upper Non-recoverable going low ", "Upper Non-recoverable going high",
};

// Generic severity events (event type 0x07).
const char *const kSeverityEvents[] = {
    "Transition to OK",
    "Transition to Non-critical from OK",
    "Transition to Critical from less severe",
    "Transition to Non-recoverable from less severe",
    "Transition to Non-critical from more severe",
    "Transition to Critical from Non-recoverable",
    "Transition to Non-recoverable",
    "Monitor",
    "Informational",
};

const char *const kSystemEvents[] = {
    "System Reconfigured",
    "OEM System boot event",
    "Undetermined system hardware failure",
    "Entry added to auxiliary log",
    "PEF Action",
    "Timestamp Clock Sync",
};

const char *const kEventLoggingDisabledEvents[] = {
    "Correctable memory error logging disabled",
    "Event logging disabled",
    "Log area reset/cleared",
    "All event logging disabled",
    "Log full",
    "Log almost full",
};

const char *const kSystemFirmwareEvents[] = {
    "System Firmware Error",
    "System Firmware Hang",
    "System Firmware Progress",
};

const char *const kWatchdog2Events[] = {
    "Timer expired, status only",
    "Hard reset",
    "Power down",
    "Power cycle",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Timer interrupt",
};

constexpr uint8_t kEventTypeThreshold = 0x01;
constexpr uint8_t kEventTypeSeverity = 0x07;
constexpr uint8_t kEventTypeSensorSpecific = 0x6F;
constexpr uint8_t kSensorTypeSystemFirmware = 0x0F;
constexpr uint8_t kSensorTypeEventLoggingDisabled = 0x10;
constexpr uint8_t kSensorTypeSystemEvent = 0x12;
constexpr uint8_t kSensorTypeWatchdog2 = 0x23;
constexpr uint8_t kFirstOemType = 0xC0;
constexpr uint8_t kFirstNonTimestampedType = 0xE0;

template <uint32_t N>
const char *Lookup(const char *const (&table)[N], uint32_t index) {
  return index < N ? table[index] : nullptr;
}

// Empty when no text is known, as ipmitool leaves the column.
const char *EventText(uint8_t sensorType, uint8_t eventType, uint8_t eventData1) {
  const uint8_t offset = eventData1 & 0x0F;
  const char *text = nullptr;
  if (eventType == kEventTypeThreshold) {
    text = Lookup(kThresholdEvents, offset);
  } else if (eventType == kEventTypeSeverity) {
    text = Lookup(kSeverityEvents, offset);
  } else if (eventType == kEventTypeSensorSpecific) {
    if (sensorType == kSensorTypeSystemEvent) text = Lookup(kSystemEvents, offset);
    if (sensorType == kSensorTypeEventLoggingDisabled) {
      text = Lookup(kEventLoggingDisabledEvents, offset);
    }
    if (sensorType == kSensorTypeSystemFirmware) text = Lookup(kSystemFirmwareEvents, offset);
    if (sensorType == kSensorTypeWatchdog2) text = Lookup(kWatchdog2Events, offset);
  }
  return text != nullptr ? text : "";
}

bool IsLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

uint32_t Le32(const uint8_t *bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void Two(Text &out, uint32_t value) { out.Dec(value % 100, 2, '0'); }

}  // namespace

CivilTime CivilFromSeconds(uint32_t seconds) {
  CivilTime t{};
  uint32_t days = seconds / 86400;
  const uint32_t rest = seconds % 86400;
  t.hour = rest / 3600;
  t.minute = rest / 60 % 60;
  t.second = rest % 60;
  t.year = 1970;
  while (days >= (IsLeap(t.year) ? 366u : 365u)) {
    days -= IsLeap(t.year) ? 366u : 365u;
    ++t.year;
  }
  t.month = 1;
  while (days >= DaysInMonth(t.year, t.month)) {
    days -= DaysInMonth(t.year, t.month);
    ++t.month;
  }
  t.day = days + 1;
  return t;
}

bool SecondsFromCivil(const CivilTime &t, uint32_t *seconds) {
  if (t.year < 1970 || t.year > 2106 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  uint64_t days = 0;
  for (uint32_t y = 1970; y < t.year; ++y) days += IsLeap(y) ? 366 : 365;
  for (uint32_t m = 1; m < t.month; ++m) days += DaysInMonth(t.year, m);
  days += t.day - 1;
  const uint64_t total = days * 86400 + t.hour * 3600ull + t.minute * 60ull + t.second;
  if (total > 0xFFFFFFFFull) return false;
  if (seconds != nullptr) *seconds = static_cast<uint32_t>(total);
  return true;
}

void FormatSelTime(uint32_t secondsSince1970, Text &out) {
  const CivilTime t = CivilFromSeconds(secondsSince1970);
  Two(out, t.month);
  out.Char('/');
  Two(out, t.day);
  out.Char('/');
  Two(out, t.year);
  out.Char(' ');
  Two(out, t.hour);
  out.Char(':');
  Two(out, t.minute);
  out.Char(':');
  Two(out, t.second);
  out.Str(" UTC");
}

const char *SelSensorTypeText(uint8_t sensorType) {
  const char *name = Lookup(kSensorTypeNames, sensorType);
  return name != nullptr ? name : "Unknown";
}

void FormatSelRecord(const uint8_t r[kSelRecordSize], Text &out) {
  const uint32_t recordId = static_cast<uint32_t>(r[0] | (r[1] << 8));
  const uint8_t recordType = r[2];
  const uint32_t timestamp = Le32(r + 3);
  // Record ID in hex, right-aligned in four columns.
  uint32_t digits = 1;
  for (uint32_t v = recordId; v >= 0x10; v >>= 4) ++digits;
  for (uint32_t i = digits; i < 4; ++i) out.Char(' ');
  out.Hex(recordId).Str(" | ");

  if (recordType < kFirstNonTimestampedType) {
    if (timestamp == kSelTimestampUnspecified) {
      out.Str("Unspecified | Unspecified | ");
    } else if (timestamp < kSelFirstRealTimestamp) {
      out.Str(" Pre-Init  |").Dec(timestamp, 10, '0').Str("| ");
    } else {
      const CivilTime t = CivilFromSeconds(timestamp);
      Two(out, t.month);
      out.Char('/');
      Two(out, t.day);
      out.Char('/');
      Two(out, t.year);
      out.Str(" | ");
      Two(out, t.hour);
      out.Char(':');
      Two(out, t.minute);
      out.Char(':');
      Two(out, t.second);
      out.Str(" UTC | ");
    }
  }

  if (recordType >= kFirstOemType) {
    out.Str("OEM record ").Hex(recordType, 2).Str(" | ");
    if (recordType < kFirstNonTimestampedType) {
      // Timestamped OEM record: the manufacturer ID (3 bytes, least
      // significant first), then the OEM-defined bytes.
      out.Hex(r[9], 2).Hex(r[8], 2).Hex(r[7], 2).Str(" | ");
      for (uint32_t i = 10; i < kSelRecordSize; ++i) out.Hex(r[i], 2);
    } else {
      for (uint32_t i = 3; i < kSelRecordSize; ++i) out.Hex(r[i], 2);
    }
    return;
  }

  const uint8_t sensorType = r[10];
  const uint8_t sensorNumber = r[11];
  const uint8_t eventDirType = r[12];
  out.Str(SelSensorTypeText(sensorType));
  // Sensor number 0 names no sensor: ipmitool leaves it out.
  if (sensorNumber != 0) out.Str(" #0x").Hex(sensorNumber, 2);
  out.Str(" | ").Str(EventText(sensorType, eventDirType & 0x7F, r[13]));
  out.Str((eventDirType & 0x80) != 0 ? " | Deasserted" : " | Asserted");
}

}  // namespace format
