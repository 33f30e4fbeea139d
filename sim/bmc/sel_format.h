// SPDX-License-Identifier: BSD-2-Clause-Patent
// SEL entries as text, in the layout of `ipmitool sel list`:
//   "   1 | 01/14/21 | 08:25:36 UTC | System Event | Timestamp Clock Sync | Asserted"
// The formatter is the one the UEFI Shell tool prints with
// (format/sel_text.h), so the simulator's reports and ipmi.efi print a
// record alike.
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
