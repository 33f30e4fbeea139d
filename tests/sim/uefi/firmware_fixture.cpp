// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {

// Logs the run before acting on the probe, so the logged TPL is the one the notification started
// at; context must be a Probe whose log has fw set.
void EFIAPI RecordNotify(EFI_EVENT event, void *context) {
  auto *probe = static_cast<Probe *>(context);
  SimFirmware &fw = *probe->log->fw;
  probe->log->runs.emplace_back(probe->id, fw.CurrentTpl());
  if (probe->resignal > 0) {
    // Counted down before signalling, so the chain of signals ends.
    --probe->resignal;
    fw.BootServices()->SignalEvent(event);
  }
  if (probe->leaveRaised) fw.BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  if (probe->allocate) {
    void *block = nullptr;
    probe->allocateStatus = fw.BootServices()->AllocatePool(EfiBootServicesData, 8, &block);
  }
  if (probe->reset) fw.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_ABORTED, 0, nullptr);
}

}  // namespace simtest
