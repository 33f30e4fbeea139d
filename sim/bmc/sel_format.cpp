// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/bmc/sel_format.h"

#include "format/sel_text.h"

namespace sim {

std::string SelSensorTypeName(uint8_t sensorType) { return format::SelSensorTypeText(sensorType); }

std::string FormatSelEntry(const std::array<uint8_t, 16> &record) {
  format::TextBuffer<256> line;
  format::FormatSelRecord(record.data(), line);
  // The returned std::string holds its own copy of the text, since the buffer it was formatted
  // into ends with this call.
  return line.CStr();
}

std::string FormatSelList(const std::vector<std::array<uint8_t, 16>> &records) {
  // Stays empty when there are no records, so an empty list gives no newline.
  std::string out;
  for (const auto &record : records) out += FormatSelEntry(record) + "\n";
  return out;
}

}  // namespace sim
