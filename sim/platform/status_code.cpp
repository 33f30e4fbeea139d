// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/status_code.h"

#include <cstring>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/platform/model_slots.h"
#include "sim/platform/rsc_router.h"

namespace sim {

namespace {

using Slots = ModelSlots<StatusCodeModel, 16>;

template <int S>
struct StatusCodeThunks {
  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                            uint32_t instance, const EFI_GUID *callerId,
                                            EFI_STATUS_CODE_DATA *data) {
    return Slots::At(S, "ReportStatusCode").Report(type, value, instance, callerId, data);
  }
  static void Fill(EFI_STATUS_CODE_PROTOCOL &protocol) {
    protocol.ReportStatusCode = &ReportStatusCode;
  }
};

using FillFn = void (*)(EFI_STATUS_CODE_PROTOCOL &);
const auto kFillers =
    SlotFillers<StatusCodeThunks, FillFn>(std::make_index_sequence<Slots::kCount>{});

}  // namespace

StatusCodeModel::StatusCodeModel(VirtualClock &clock) : clock_(clock), slot_(Slots::Claim(this)) {
  // The slot number picks the matching function: a model in slot 3 gets the ReportStatusCode
  // generated with S equal to 3.
  kFillers[static_cast<size_t>(slot_)](protocol_);
}

StatusCodeModel::~StatusCodeModel() { Slots::Release(slot_); }

EFI_HANDLE StatusCodeModel::Install(SimFirmware &fw) {
  return fw.InstallProtocol(nullptr, kStatusCodeRuntimeProtocolGuid, &protocol_);
}

// Keys: "returnStatus" (number): the status every ReportStatusCode returns;
// "rscHandler": the router's handler protocol (RscRouter::Configure).
void StatusCodeModel::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "statusCode", {"returnStatus", "rscHandler"});
  if (config.contains("returnStatus")) returnStatus_ = config["returnStatus"].get<uint64_t>();
  // Without a router the object is accepted but has no effect, so SetRouter has to come before
  // Configure.
  if (config.contains("rscHandler") && router_ != nullptr) router_->Configure(config["rscHandler"]);
}

std::vector<EFI_STATUS_CODE_VALUE> StatusCodeModel::Values() const {
  std::vector<EFI_STATUS_CODE_VALUE> values;
  for (const auto &r : reports_) values.push_back(r.value);
  return values;
}

EFI_STATUS StatusCodeModel::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                   uint32_t instance, const EFI_GUID *callerId,
                                   const EFI_STATUS_CODE_DATA *data) {
  StatusCodeReport report{type, value, instance, std::nullopt, data, {}, clock_.NowNs()};
  if (callerId != nullptr) report.callerId = *callerId;
  if (data != nullptr) {
    // Size counts only the payload after the header: a 20-byte header with Size 12 copies 32
    // bytes. The bounds are checked before any byte is copied.
    const size_t size = static_cast<size_t>(data->HeaderSize) + data->Size;
    if (data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA) || size > 4096) {
      throw FirmwareViolation("ReportStatusCode with malformed extended data (header " +
                              std::to_string(data->HeaderSize) + ", size " +
                              std::to_string(data->Size) + ")");
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    report.dataBytes.assign(bytes, bytes + size);
  }
  // Stored before routing, so a report made from inside a handler is recorded after the one that
  // triggered it.
  reports_.push_back(std::move(report));
  if (router_ != nullptr) router_->Route(type, value, instance, callerId, data);
  return returnStatus_;
}

}  // namespace sim
