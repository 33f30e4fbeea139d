// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/common/fault_count.h"

#include <algorithm>
#include <cstdint>

#include "sim/common/config.h"

namespace sim {

// Converts a scenario count into a fault that skips nothing. Counts above INT64_MAX are clamped,
// as a negative value would mean forever.
FaultCount FaultCount::FromJson(const nlohmann::json &value, const std::string &key) {
  const uint64_t count = ConfigCount(value, key.c_str());
  if (count == kConfigForever) return Always();
  return Next(static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX)));
}

}  // namespace sim
