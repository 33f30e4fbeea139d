// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/rsc_router.h"

#include <algorithm>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/platform/model_slots.h"

namespace sim {

namespace {

using Slots = ModelSlots<RscRouter, 16>;

// The protocol's functions receive no object pointer, so each slot has its own pair that finds its
// router by S.
template <int S>
struct RscThunks {
  static EFI_STATUS EFIAPI Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
    return Slots::At(S, "Register").Register(callback, tpl);
  }
  static EFI_STATUS EFIAPI Unregister(EFI_RSC_HANDLER_CALLBACK callback) {
    return Slots::At(S, "Unregister").Unregister(callback);
  }
  static void Fill(EFI_RSC_HANDLER_PROTOCOL &protocol) {
    protocol.Register = &Register;
    protocol.Unregister = &Unregister;
  }
};

using FillFn = void (*)(EFI_RSC_HANDLER_PROTOCOL &);
const auto kFillers = SlotFillers<RscThunks, FillFn>(std::make_index_sequence<Slots::kCount>{});

}  // namespace

RscRouter::RscRouter(SimFirmware &fw) : fw_(fw), slot_(Slots::Claim(this)) {
  kFillers[static_cast<size_t>(slot_)](protocol_);
}

RscRouter::~RscRouter() { Slots::Release(slot_); }

EFI_HANDLE RscRouter::Install() {
  handle_ = fw_.InstallProtocol(nullptr, kRscHandlerProtocolGuid, &protocol_);
  return handle_;
}

// Keys: "registerStatus" (number): the status Register returns instead of
// registering; 0 (the default) registers.
void RscRouter::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "rscHandler", {"registerStatus"});
  if (config.contains("registerStatus")) {
    registerStatus_ = ConfigNumber(config["registerStatus"], "rscHandler.registerStatus");
  }
}

// Null callbacks, bad TPLs and duplicates are dealt with before the configured status, so that
// status shows only for a registration that would otherwise succeed. The counter includes refused
// calls.
EFI_STATUS RscRouter::Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  ++registerCalls_;
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl < TPL_APPLICATION || tpl > TPL_HIGH_LEVEL) {
    throw FirmwareViolation("Register of a status-code handler at TPL " + std::to_string(tpl));
  }
  for (const Handler &h : handlers_) {
    if (h.callback == callback) return EFI_ALREADY_STARTED;
  }
  if (registerStatus_ != EFI_SUCCESS) return registerStatus_;
  handlers_.push_back({callback, tpl});
  return EFI_SUCCESS;
}

// Also drops the callback's queued reports, so it is not called after this returns, even if an
// event is already signalled.
EFI_STATUS RscRouter::Unregister(EFI_RSC_HANDLER_CALLBACK callback) {
  ++unregisterCalls_;
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(handlers_.begin(), handlers_.end(),
                         [&](const Handler &h) { return h.callback == callback; });
  if (it == handlers_.end()) return EFI_NOT_FOUND;
  handlers_.erase(it);
  // A report still waiting for this callback is not delivered any more.
  deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                 [&](const Deferred &d) { return d.callback == callback; }),
                  deferred_.end());
  return EFI_SUCCESS;
}

void RscRouter::Route(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, uint32_t instance,
                      const EFI_GUID *callerId, const EFI_STATUS_CODE_DATA *data) {
  // A callback may unregister itself (or another) while it runs.
  const std::vector<Handler> handlers = handlers_;
  for (const Handler &h : handlers) {
    // The loop runs over a copy, so this looks in the live list for handlers removed by an earlier
    // callback. A handler added during the loop is not in the copy and misses this report.
    if (std::none_of(handlers_.begin(), handlers_.end(),
                     [&](const Handler &x) { return x.callback == h.callback; })) {
      continue;
    }
    if (fw_.BootServicesExited()) {
      // After boot services have ended nothing can be queued, as that needs events, so handlers at
      // other levels miss the report.
      if (h.tpl != TPL_HIGH_LEVEL) continue;
    } else if (fw_.CurrentTpl() > h.tpl) {
      // With the current TPL at 16, a handler at 8 is queued while one at 16 is called at once.
      // The caller GUID is copied because the pointer may not outlive this call; the extra data is
      // not kept.
      Deferred d{h.callback, type, value, instance, std::nullopt};
      if (callerId != nullptr) d.callerId = *callerId;
      deferred_.push_back(d);
      EFI_EVENT &event = deferredEvents_[h.tpl];
      // One event per TPL is created at first need and reused for later reports.
      if (event == nullptr) {
        fw_.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, h.tpl, &DeliverDeferred, this, &event);
      }
      fw_.BootServices()->SignalEvent(event);
      continue;
    }
    ++deliveries_;
    h.callback(type, value, instance, const_cast<EFI_GUID *>(callerId),
               const_cast<EFI_STATUS_CODE_DATA *>(data));
  }
}

void EFIAPI RscRouter::DeliverDeferred(EFI_EVENT, void *context) {
  auto *router = static_cast<RscRouter *>(context);
  // A notify function runs at its event's TPL, so the current level tells which handlers are due.
  router->Deliver(router->fw_.CurrentTpl());
}

// Drains every queued report for this level in one pass, oldest first, since several signals
// before the notification may lead to a single run. Reports for other levels stay queued.
void RscRouter::Deliver(EFI_TPL tpl) {
  for (size_t i = 0; i < deferred_.size();) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [&](const Handler &h) { return h.callback == deferred_[i].callback; });
    if (it == handlers_.end() || it->tpl != tpl) {
      ++i;
      continue;
    }
    // The report is copied and removed before the call, because the callback may unregister and so
    // change deferred_ underneath. The index stays, as the next entry has moved into its place.
    const Deferred d = deferred_[i];
    deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
    ++deliveries_;
    // The callback takes a non-const pointer, so it gets a local copy that is valid only during
    // the call.
    EFI_GUID caller = d.callerId.value_or(EFI_GUID{});
    d.callback(d.type, d.value, d.instance, d.callerId ? &caller : nullptr, nullptr);
  }
}

}  // namespace sim
