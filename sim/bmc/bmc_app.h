// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: Get Device ID, Get Self Test Results, Get System Interface Capabilities.
#pragma once

#include <array>
#include <cstdint>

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

  // False when the group is set to leave this request unanswered (the BMC
  // stays silent, as a hung one would).
  bool Answers(const IpmiRequest &request) const;

  // Get Device ID response data, all 15 bytes (firmware revision 1 is byte 2:
  // bit 7 the update-in-progress bit).
  std::array<uint8_t, 15> deviceId{};
  bool deviceIdNoAnswer = false;
  // Get Self Test Results: result byte (0x55 no error, 0x56 not implemented,
  // 0x57 corrupted or inaccessible data, 0x58 fatal hardware error, others
  // device-specific) and detail byte.
  uint8_t selfTestResult = 0x55;
  uint8_t selfTestDetail = 0x00;
  bool selfTestNoAnswer = false;
  // Get System Interface Capabilities.
  uint8_t inputMaxMessageSize = 0xFF;
  uint8_t outputMaxMessageSize = 0xFF;  // SSIF only
  bool capabilitiesNoAnswer = false;
  // Get/Set BMC Global Enables, Get/Clear Message Flags.
  uint8_t globalEnables = 0x0C;
  uint8_t messageFlags = 0x00;

  BmcApp();
};

}  // namespace sim
