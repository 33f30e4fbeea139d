// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: the event receiver's Platform Event Message
// (NetFn Sensor/Event 0x04, command 0x02), logged into the SEL.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc_storage.h"
#include "sim/bmc/ipmi_message.h"

namespace sim {

// The sender of a request that came as an IPMB frame.
struct IpmbRequester {
  uint8_t slaveAddress = 0;  // rqSA
  uint8_t lun = 0;           // rqLUN
};

class BmcEvent {
 public:
  // True when the request belongs to this group; the answer is then in
  // response. An accepted event becomes a system event record (type 0x02)
  // in storage's SEL, stamped with the SEL time at nowNs. requester: set
  // for a request that came over IPMB (no generator ID byte then).
  bool Handle(const IpmiRequest &request, const std::optional<IpmbRequester> &requester,
              IpmiResponse &response, BmcStorage &storage, uint64_t nowNs);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;

  // A BMC without an event receiver answers Platform Event with 0xC1
  // (invalid command), as it answers any command it does not know.
  bool PlatformEventSupported() const { return supported_; }
  void SetPlatformEventSupported(bool supported) { supported_ = supported; }
  // Platform Event Messages accepted so far (logged or, with the SEL full
  // or being erased, dropped).
  uint32_t EventsReceived() const { return received_; }

 private:
  bool supported_ = true;
  uint32_t received_ = 0;
};

}  // namespace sim
