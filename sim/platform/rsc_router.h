// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the status-code router's report-status-code handler protocol:
// drivers register callbacks, and every status code reported through the
// status-code model is passed to each of them. A callback is called
// directly when the TPL at the report is at or below the TPL it was
// registered with; otherwise the report is kept and delivered from an event
// at the callback's TPL, as a router does. After ExitBootServices only
// callbacks registered at TPL_HIGH_LEVEL are called.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/rsc_handler.h"

namespace sim {

class RscRouter {
 public:
  explicit RscRouter(SimFirmware &fw);
  ~RscRouter();
  RscRouter(const RscRouter &) = delete;
  RscRouter &operator=(const RscRouter &) = delete;

  EFI_RSC_HANDLER_PROTOCOL *Protocol() { return &protocol_; }
  // Installs the protocol on a new handle and returns it.
  EFI_HANDLE Install();
  bool Installed() const { return handle_ != nullptr; }

  // Keys: "registerStatus" (number): what Register returns instead of
  // registering (0, the default: it registers).
  void Configure(const nlohmann::json &config);

  struct Handler {
    EFI_RSC_HANDLER_CALLBACK callback;
    EFI_TPL tpl;
  };
  const std::vector<Handler> &Handlers() const { return handlers_; }
  uint64_t RegisterCalls() const { return registerCalls_; }
  uint64_t UnregisterCalls() const { return unregisterCalls_; }
  // Callbacks called so far (directly or deferred).
  uint64_t Deliveries() const { return deliveries_; }

  // Passes one report to every registered callback.
  void Route(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, uint32_t instance,
             const EFI_GUID *callerId, const EFI_STATUS_CODE_DATA *data);

  EFI_STATUS Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl);
  EFI_STATUS Unregister(EFI_RSC_HANDLER_CALLBACK callback);

 private:
  struct Deferred {
    EFI_RSC_HANDLER_CALLBACK callback;
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    uint32_t instance;
    std::optional<EFI_GUID> callerId;
  };
  static void EFIAPI DeliverDeferred(EFI_EVENT event, void *context);
  void Deliver(EFI_TPL tpl);

  SimFirmware &fw_;
  int slot_;
  EFI_RSC_HANDLER_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS registerStatus_ = EFI_SUCCESS;
  std::vector<Handler> handlers_;
  std::deque<Deferred> deferred_;
  EFI_EVENT deferredEvents_[TPL_HIGH_LEVEL + 1] = {};
  uint64_t registerCalls_ = 0;
  uint64_t unregisterCalls_ = 0;
  uint64_t deliveries_ = 0;
};

}  // namespace sim
