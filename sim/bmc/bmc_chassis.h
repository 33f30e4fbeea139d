// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: System Boot Options parameters 0 and 5.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

class BmcChassis {
 public:
  static constexpr uint8_t kParamSetInProgress = 0;
  static constexpr uint8_t kParamBootFlags = 5;

  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;

  // Boot flags data bytes 1 to 5 (data byte 1 bit 7: valid; data byte 2
  // bit 7: clear CMOS).
  const std::array<uint8_t, 5> &BootFlags() const { return bootFlags_; }
  void SetBootFlags(const std::array<uint8_t, 5> &flags) { bootFlags_ = flags; }
  // The parameter-valid state of the boot flags (selector bit 7 clear).
  bool BootFlagsMarkedInvalid() const { return bootFlagsInvalid_; }
  // Set System Boot Options writes of the boot flags so far.
  uint32_t BootFlagWrites() const { return bootFlagWrites_; }

  // Set-in-progress state (bits 1:0) answered once the scripted answers are used up.
  uint8_t SetInProgress() const { return setInProgress_; }
  void SetSetInProgress(uint8_t state) { setInProgress_ = state & 0x03; }
  // The next reads of parameter 0 answer these states, one each.
  void QueueSetInProgressAnswer(uint8_t state) { setInProgressAnswers_.push_back(state & 0x03); }

 private:
  std::array<uint8_t, 5> bootFlags_{};
  bool bootFlagsInvalid_ = false;
  uint32_t bootFlagWrites_ = 0;
  uint8_t setInProgress_ = 0;
  std::deque<uint8_t> setInProgressAnswers_;
};

}  // namespace sim
