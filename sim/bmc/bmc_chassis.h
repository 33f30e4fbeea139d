// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: System Boot Options parameters 0 (set in
// progress), 4 (boot info acknowledge) and 5 (boot flags).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

class BmcChassis {
 public:
  static constexpr uint8_t kParamSetInProgress = 0;
  static constexpr uint8_t kParamBootInfoAcknowledge = 4;
  static constexpr uint8_t kParamBootFlags = 5;

  // Boot info acknowledge data (parameter 4, data byte 2): one bit per
  // party that may act on the boot flags. A clear bit means that party has
  // handled the boot info; a boot initiator sets the bits before the boot
  // (ipmitool's `chassis bootdev` writes mask 0x01, data 0x01).
  static constexpr uint8_t kAckBiosPost = 0x01;
  static constexpr uint8_t kAckOsLoader = 0x02;
  static constexpr uint8_t kAckOsServicePartition = 0x04;
  static constexpr uint8_t kAckSms = 0x08;
  static constexpr uint8_t kAckOem = 0x10;

  // One Set System Boot Options request as the BMC took it or refused it.
  struct SetRequest {
    uint8_t selector = 0;       // request byte 1: parameter, bit 7 "mark invalid"
    std::vector<uint8_t> data;  // the parameter data after it
    uint8_t completionCode = 0;
  };

  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;

  // Boot flags data bytes 1 to 5 (data byte 1 bit 7: valid; data byte 2
  // bit 7: clear CMOS), kept bit for bit as the last accepted write left
  // them: a write with the valid bit clear is the host saying "consumed".
  const std::array<uint8_t, 5> &BootFlags() const { return bootFlags_; }
  void SetBootFlags(const std::array<uint8_t, 5> &flags) { bootFlags_ = flags; }
  // The parameter-valid state of the boot flags (selector bit 7 clear).
  bool BootFlagsMarkedInvalid() const { return bootFlagsInvalid_; }
  // Set System Boot Options writes of the boot flags accepted so far.
  uint32_t BootFlagWrites() const { return bootFlagWrites_; }

  // Boot info acknowledge: data byte 2 as the writes so far left it (0x00
  // when the BMC starts), and the write mask of the last accepted write,
  // which a read of parameter 4 answers as data byte 1.
  uint8_t BootInfoAcknowledge() const { return bootInfoAck_; }
  void SetBootInfoAcknowledge(uint8_t data) { bootInfoAck_ = data; }
  uint8_t BootInfoAcknowledgeMask() const { return bootInfoAckMask_; }

  // Writes of parameter 5 resp. 4 answered with this completion code and
  // not taken; 0 takes them.
  void RefuseBootFlagsWrites(uint8_t completionCode) { refuseBootFlags_ = completionCode; }
  void RefuseBootInfoAcknowledgeWrites(uint8_t completionCode) {
    refuseBootInfoAck_ = completionCode;
  }

  // Every Set System Boot Options request so far, taken or not, in order.
  const std::vector<SetRequest> &SetRequests() const { return setRequests_; }

  // Set-in-progress state (bits 1:0) answered once the scripted answers are used up.
  uint8_t SetInProgress() const { return setInProgress_; }
  void SetSetInProgress(uint8_t state) { setInProgress_ = state & 0x03; }
  // The next reads of parameter 0 answer these states, one each.
  void QueueSetInProgressAnswer(uint8_t state) { setInProgressAnswers_.push_back(state & 0x03); }

 private:
  uint8_t HandleSet(const std::vector<uint8_t> &data);

  std::array<uint8_t, 5> bootFlags_{};
  bool bootFlagsInvalid_ = false;
  uint32_t bootFlagWrites_ = 0;
  uint8_t bootInfoAck_ = 0x00;
  uint8_t bootInfoAckMask_ = 0x00;
  uint8_t refuseBootFlags_ = 0;
  uint8_t refuseBootInfoAck_ = 0;
  std::vector<SetRequest> setRequests_;
  uint8_t setInProgress_ = 0;
  std::deque<uint8_t> setInProgressAnswers_;
};

}  // namespace sim
