#include "sim/common/fault_count.h"

#include <stdexcept>

namespace sim {

FaultCount FaultCount::FromJson(const nlohmann::json &value, const std::string &key) {
  if (value.is_boolean()) return value.get<bool>() ? Always() : FaultCount();
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= -1) return Next(n);
  }
  throw std::runtime_error(key + ": expected true, false, -1 or a count: " + value.dump());
}

}  // namespace sim
