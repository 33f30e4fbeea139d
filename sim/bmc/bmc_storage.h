// BMC model command group: the SEL with reservations and erase progress, SEL time and UTC offset.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

class BmcStorage {
 public:
  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;
};

}  // namespace sim
