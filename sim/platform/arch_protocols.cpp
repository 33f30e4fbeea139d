// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/arch_protocols.h"

#include <stdexcept>

#include "uefi/protocols/well_known_guids.h"

namespace sim {

EFI_HANDLE ArchProtocols::InstallRealTimeClock() {
  // The stored handle doubles as the installed flag, so a second call throws before it reaches the
  // firmware.
  if (rtcHandle_ != nullptr) throw std::logic_error("real-time-clock protocol installed twice");
  rtcHandle_ = fw_.InstallProtocol(nullptr, kRealTimeClockArchProtocolGuid, &rtc_);
  return rtcHandle_;
}

EFI_HANDLE ArchProtocols::InstallReset() {
  if (resetHandle_ != nullptr) throw std::logic_error("reset protocol installed twice");
  // Checked separately from the clock, so the two protocols can be installed in either order, or
  // just one.
  resetHandle_ = fw_.InstallProtocol(nullptr, kResetArchProtocolGuid, &reset_);
  return resetHandle_;
}

}  // namespace sim
