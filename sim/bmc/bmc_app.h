// BMC model command group: Get Device ID, Get Self Test Results, Get System Interface Capabilities.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

class BmcApp {
 public:
  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;
};

}  // namespace sim
