// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: Get/Set System Info Parameters 0 and 1.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

class BmcSysInfo {
 public:
  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;

  // A string parameter (1 System Firmware Version, 2..7, OEM 192..255) as
  // the blocks of Set System Info Parameters left it.
  struct StringParameter {
    uint8_t encoding = 0;
    uint8_t length = 0;  // total string length in bytes, from block 0
    std::map<uint8_t, std::array<uint8_t, 16>> blocks;  // by set selector
    // Every block the length calls for is there.
    bool Complete() const;
    // The string bytes reassembled from the blocks, cut to the length.
    std::vector<uint8_t> Bytes() const;
  };
  std::optional<StringParameter> Parameter(uint8_t selector) const;
  // The reassembled bytes of a parameter as text, or nullopt when unset.
  std::optional<std::string> String(uint8_t selector) const;

  // Set In Progress (parameter 0): the stored state and the scripted
  // answers that Get gives before it (each Get consumes one).
  uint8_t SetInProgress() const { return setInProgress_; }
  void ScriptSetInProgressAnswers(std::vector<uint8_t> answers);

 private:
  bool HandleSet(const IpmiRequest &request, IpmiResponse &response);
  bool HandleGet(const IpmiRequest &request, IpmiResponse &response);

  uint8_t setInProgress_ = 0;
  std::deque<uint8_t> busyAnswers_;
  std::optional<uint8_t> setCompletionCode_;
  std::map<uint8_t, StringParameter> strings_;
};

}  // namespace sim
