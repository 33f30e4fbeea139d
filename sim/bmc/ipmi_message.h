// SPDX-License-Identifier: BSD-2-Clause-Patent
// IPMI request and response as the BMC model sees them, independent of the
// carrier (KCS, IPMB, USB, or QEMU's external BMC chardev).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct IpmiRequest {
  uint8_t netFn = 0;
  uint8_t lun = 0;
  uint8_t command = 0;
  std::vector<uint8_t> data;
};

struct IpmiResponse {
  uint8_t completionCode = 0;
  std::vector<uint8_t> data;  // after the completion code
};

// One request and what came of it, for logs and boot reports.
struct IpmiExchange {
  uint64_t timeNs = 0;
  std::string carrier;  // "kcs", "ipmb", "usb", "extern"
  IpmiRequest request;
  std::optional<IpmiResponse> response;  // nullopt: the BMC did not answer
};

// Name of a command as the IPMI specification calls it ("Get Device ID"),
// or "" when unknown.
std::string IpmiCommandName(uint8_t netFn, uint8_t command);

}  // namespace sim
