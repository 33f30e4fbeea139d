// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bookkeeping around every service: the call log, the entry checks
// (boot still on, boot services still there, TPL within the service's
// limit) and the faults injected with FailService.
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

EFI_STATUS FirmwareState::Log(const char *service, std::string detail, EFI_STATUS status) {
  calls.push_back(ServiceCall{service, std::move(detail), status, clock.NowNs()});
  return status;
}

// Entry checks of every boot service: the boot is still on, boot services
// still exist and the caller's TPL is within the service's limit.
void FirmwareState::EnterBoot(const char *service, EFI_TPL limit) {
  EnterAny(service);
  if (exited) Violation(std::string(service) + " called after ExitBootServices");
  CheckTpl(service, limit);
}

// Entry checks of every runtime service: the boot is still on and the
// caller's TPL is within the service's limit (after ExitBootServices the
// TPL is TPL_APPLICATION but inside the virtual-address-change
// notifications, where only ConvertPointer belongs).
void FirmwareState::EnterRuntime(const char *service, EFI_TPL limit) {
  EnterAny(service);
  CheckTpl(service, limit);
}

void FirmwareState::CheckTpl(const char *service, EFI_TPL limit) const {
  if (tpl > limit) {
    Violation(std::string(service) + " called at " + TplName(tpl) + " (allowed up to " +
              TplName(limit) + ")");
  }
}

void FirmwareState::EnterAny(const char *service) {
  ++callCounts[service];
  if (reset) Violation(std::string(service) + " called after ResetSystem");
}

// A fault injected with FailService for this call, if one strikes now.
std::optional<EFI_STATUS> FirmwareState::Injected(const char *service) {
  if (serviceFaults.empty()) return std::nullopt;
  return Strike(serviceFaults, service);
}

const std::vector<ServiceCall> &SimFirmware::Calls() const { return impl_->calls; }

uint64_t SimFirmware::CallCount(const std::string &service) const {
  auto it = impl_->callCounts.find(service);
  return it == impl_->callCounts.end() ? 0 : it->second;
}

void SimFirmware::FailService(const std::string &service, EFI_STATUS status, uint64_t nth,
                              bool always) {
  if (status == EFI_SUCCESS) {
    impl_->serviceFaults.erase(service);
    return;
  }
  const uint64_t skip = nth == 0 ? 0 : nth - 1;
  impl_->serviceFaults.erase(service);
  AddServiceFault(service, status, FaultCount::After(skip, always ? FaultCount::kForever : 1));
}

void SimFirmware::AddServiceFault(const std::string &service, EFI_STATUS status, FaultCount count) {
  if (status == EFI_SUCCESS || !count.Armed()) return;
  impl_->serviceFaults.emplace(service, FirmwareState::InjectedFault{status, count});
}

void SimFirmware::ClearServiceFaults() {
  impl_->serviceFaults.clear();
  impl_->getVariableFaults.clear();
  impl_->setVariableFaults.clear();
  impl_->getTimeFault = EFI_SUCCESS;
  impl_->failAllocationAtCall = 0;
}

}  // namespace sim
