// SEL entries as text, in the layout of `ipmitool sel list`:
//   "   1 | 12/22/2026 | 16:12:44 | System Event #0x00 | Timestamp Clock Sync | Asserted"
// Record ID in hex, date and time in UTC, sensor type and number (no SDR is
// known, so the sensor is named by its type), event description, direction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

std::string FormatSelEntry(const std::array<uint8_t, 16> &record);

// One line per record, each ended by a newline.
std::string FormatSelList(const std::vector<std::array<uint8_t, 16>> &records);

// Name of an IPMI sensor type ("System Event"), "Unknown" when not defined.
std::string SelSensorTypeName(uint8_t sensorType);

}  // namespace sim
