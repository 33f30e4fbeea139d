#include "sim/bmc/sel_format.h"

#include <cstdio>
#include <ctime>

namespace sim {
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

const char *const kThresholdEvents[] = {
    "Lower Non-critical going low",     "Lower Non-critical going high",
    "Lower Critical going low",         "Lower Critical going high",
    "Lower Non-recoverable going low",  "Lower Non-recoverable going high",
    "Upper Non-critical going low",     "Upper Non-critical going high",
    "Upper Critical going low",         "Upper Critical going high",
    "Upper Non-recoverable going low",  "Upper Non-recoverable going high",
};

const char *const kSystemEvents[] = {
    "System Reconfigured",      "OEM System boot event", "Undetermined system hardware failure",
    "Entry added to auxiliary log", "PEF Action",        "Timestamp Clock Sync",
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
    "Timer expired, status only", "Hard reset", "Power down", "Power cycle", nullptr, nullptr,
    nullptr,                      nullptr,      "Timer interrupt",
};

template <size_t N>
const char *Lookup(const char *const (&table)[N], uint8_t index) {
  return index < N ? table[index] : nullptr;
}

std::string EventDescription(uint8_t sensorType, uint8_t eventType, uint8_t eventData1) {
  const uint8_t offset = eventData1 & 0x0F;
  const char *text = nullptr;
  if (eventType == 0x01) {
    text = Lookup(kThresholdEvents, offset);
  } else if (eventType == 0x6F) {
    if (sensorType == 0x12) text = Lookup(kSystemEvents, offset);
    if (sensorType == 0x10) text = Lookup(kEventLoggingDisabledEvents, offset);
    if (sensorType == 0x0F) text = Lookup(kSystemFirmwareEvents, offset);
    if (sensorType == 0x23) text = Lookup(kWatchdog2Events, offset);
  }
  if (text != nullptr) return text;
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "Event type 0x%02x offset 0x%02x", eventType, offset);
  return buffer;
}

// Timestamps below this count seconds since the BMC started, not since 1970.
constexpr uint32_t kFirstRealTimestamp = 0x20000000;

}  // namespace

std::string SelSensorTypeName(uint8_t sensorType) {
  const char *name = Lookup(kSensorTypeNames, sensorType);
  return name != nullptr ? name : "Unknown";
}

std::string FormatSelEntry(const std::array<uint8_t, 16> &r) {
  const unsigned recordId = static_cast<unsigned>(r[0] | (r[1] << 8));
  const uint8_t recordType = r[2];
  const uint32_t timestamp = static_cast<uint32_t>(r[3] | (r[4] << 8) | (r[5] << 16)) |
                             (static_cast<uint32_t>(r[6]) << 24);
  char buffer[160];
  std::string line;
  std::snprintf(buffer, sizeof(buffer), "%4x | ", recordId);
  line += buffer;

  if (recordType < 0xE0) {
    if (timestamp < kFirstRealTimestamp || timestamp > 0xFFFFFFF0u) {
      std::snprintf(buffer, sizeof(buffer), " Pre-Init  |%010u| ", timestamp);
    } else {
      const time_t seconds = static_cast<time_t>(timestamp);
      struct tm utc {};
      gmtime_r(&seconds, &utc);
      std::strftime(buffer, sizeof(buffer), "%m/%d/%Y | %H:%M:%S | ", &utc);
    }
    line += buffer;
  }

  if (recordType >= 0xC0) {
    // OEM records: the manufacturer ID and data of timestamped ones, all
    // data of the others.
    std::snprintf(buffer, sizeof(buffer), "OEM record %02x | ", recordType);
    line += buffer;
    const size_t first = recordType < 0xE0 ? 7 : 3;
    for (size_t i = first; i < 16; ++i) {
      std::snprintf(buffer, sizeof(buffer), "%02x", r[i]);
      line += buffer;
    }
    return line;
  }

  const uint8_t sensorType = r[10];
  const uint8_t sensorNumber = r[11];
  const uint8_t eventDirType = r[12];
  std::snprintf(buffer, sizeof(buffer), "%s #0x%02x | ", SelSensorTypeName(sensorType).c_str(),
                sensorNumber);
  line += buffer;
  line += EventDescription(sensorType, eventDirType & 0x7F, r[13]);
  line += (eventDirType & 0x80) != 0 ? " | Deasserted" : " | Asserted";
  return line;
}

std::string FormatSelList(const std::vector<std::array<uint8_t, 16>> &records) {
  std::string out;
  for (const auto &record : records) out += FormatSelEntry(record) + "\n";
  return out;
}

}  // namespace sim
