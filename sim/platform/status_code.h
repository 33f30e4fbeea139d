// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the status-code runtime protocol: records every report and, as
// the platform's status-code router, passes it on to the handlers
// registered with the router's handler protocol (sim/platform/rsc_router.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/status_code.h"

namespace sim {

class RscRouter;

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  uint32_t instance;
  std::optional<EFI_GUID> callerId;  // empty when the caller passed null
  const void *data;                  // as passed
  std::vector<uint8_t> dataBytes;    // header and payload of data, when not null
  uint64_t timeNs;
};

class StatusCodeModel {
 public:
  explicit StatusCodeModel(VirtualClock &clock);
  ~StatusCodeModel();
  StatusCodeModel(const StatusCodeModel &) = delete;
  StatusCodeModel &operator=(const StatusCodeModel &) = delete;

  EFI_STATUS_CODE_PROTOCOL *Protocol() { return &protocol_; }
  // Installs the protocol on a new handle and returns it.
  EFI_HANDLE Install(SimFirmware &fw);

  // Keys: "returnStatus" (number): the status every report returns;
  // "rscHandler": the router's object (RscRouter::Configure).
  void Configure(const nlohmann::json &config);
  // The router the reports go through (null: recorded only).
  void SetRouter(RscRouter *router) { router_ = router; }

  const std::vector<StatusCodeReport> &Reports() const { return reports_; }
  std::vector<EFI_STATUS_CODE_VALUE> Values() const;
  void SetReturnStatus(EFI_STATUS status) { returnStatus_ = status; }

  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, uint32_t instance,
                    const EFI_GUID *callerId, const EFI_STATUS_CODE_DATA *data);

 private:
  VirtualClock &clock_;
  int slot_;
  EFI_STATUS_CODE_PROTOCOL protocol_{};
  EFI_STATUS returnStatus_ = EFI_SUCCESS;
  RscRouter *router_ = nullptr;
  std::vector<StatusCodeReport> reports_;
};

}  // namespace sim
