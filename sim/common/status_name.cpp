// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/common/status_name.h"

#include <cstdio>
#include <stdexcept>

#include "format/status_text.h"

namespace sim {

std::string StatusName(EFI_STATUS status) {
  if (const char *name = format::EfiStatusName(status)) return name;
  // The longest text is "0x", 16 hex digits and the terminator, 19 bytes, so 24 cannot truncate a
  // 64-bit status.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

EFI_STATUS EfiStatusFromJson(const nlohmann::json &value, const std::string &key) {
  // A negative integer is turned away here and reaches the throw; converted to uint64_t, -1 would
  // become 0xFFFFFFFFFFFFFFFF.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
    return value.get<uint64_t>();
  }
  EFI_STATUS status = 0;
  if (value.is_string() && format::EfiStatusFromName(value.get<std::string>().c_str(), &status)) {
    return status;
  }
  throw std::runtime_error(key + ": not an EFI status: " + value.dump());
}

}  // namespace sim
