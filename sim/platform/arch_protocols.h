// SPDX-License-Identifier: BSD-2-Clause-Patent
// The real-time-clock and reset architectural protocols. The driver only
// waits for their presence, so each is installed with an empty interface;
// a test installs them before the driver starts or at any later point.
#pragma once

#include "sim/uefi/sim_firmware.h"

namespace sim {

class ArchProtocols {
 public:
  explicit ArchProtocols(SimFirmware &fw) : fw_(fw) {}
  ArchProtocols(const ArchProtocols &) = delete;
  ArchProtocols &operator=(const ArchProtocols &) = delete;

  // Install on a new handle (signalling whoever waits for them) and return
  // the handle. Installing one twice is a std::logic_error.
  EFI_HANDLE InstallRealTimeClock();
  EFI_HANDLE InstallReset();
  bool RealTimeClockInstalled() const { return rtcHandle_ != nullptr; }
  bool ResetInstalled() const { return resetHandle_ != nullptr; }

 private:
  // The empty interfaces: one byte each, so that their addresses differ.
  struct Dummy {
    uint8_t unused = 0;
  };
  SimFirmware &fw_;
  Dummy rtc_;
  Dummy reset_;
  EFI_HANDLE rtcHandle_ = nullptr;
  EFI_HANDLE resetHandle_ = nullptr;
};

}  // namespace sim
