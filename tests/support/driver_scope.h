// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's module state around one test that links the driver's units
// into the test program: for the scope's life the image-wide globals point
// at a simulated firmware (and an instance, when the test has one), and on
// the way in and out every unit's own state is back at its image-load
// values, as if each test ran in a freshly loaded image. A driver image
// the simulator loads has globals of its own and needs none of this.
#pragma once

#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/driver_handle.h"
#include "base/status_code_reporter.h"
#include "chipset/lpc_decode.h"
#include "chipset/mmio_map.h"
#include "core/self_test.h"
#include "core/startup.h"
#include "core/transport.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/firmware_error_sel.h"
#include "housekeeping/progress_events.h"
#include "interfaces/kcs.h"
#include "sim/uefi/sim_firmware.h"
#include "tables/ipmi_revision.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"

namespace test_support {

// Every unit's reset entry. Calls no firmware service, so it is safe with
// the globals cleared and after ExitBootServices.
inline void ResetDriverUnits() {
  ResetDriverEventsState();
  ResetStatusCodeReporterState();
  ResetDriverHandleState();
  ResetStartupState();
  ResetTransportState();
  ResetChipsetMmioMapState();
  ResetLpcDecodeState();
  ResetKcsState();
  ResetSmbiosRecordsState();
  ResetSpmiTableState();
  ResetIpmiSpecRevisionState();
  ResetBmcSettingsState();
  ResetBootWatchdogState();
  ResetFirmwareErrorSelState();
  ResetProgressEventsState();
}

class DriverScope {
 public:
  // Binds nothing: the globals stay null until Bind.
  DriverScope() { ResetDriverUnits(); }
  // gST, gBS and gRT from firmware, gIpmiInstance = instance.
  explicit DriverScope(sim::SimFirmware &firmware, IpmiInstance *instance = nullptr)
      : DriverScope() {
    Bind(firmware);
    SetInstance(instance);
  }
  ~DriverScope() {
    gIpmiInstance = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    ResetDriverUnits();
  }
  DriverScope(const DriverScope &) = delete;
  DriverScope &operator=(const DriverScope &) = delete;

  // The three table pointers, as the entry point stores them.
  void Bind(sim::SimFirmware &firmware) {
    gST = firmware.SystemTable();
    gBS = firmware.BootServices();
    gRT = firmware.RuntimeServices();
  }
  // The instance the driver reaches through gIpmiInstance (null: none).
  void SetInstance(IpmiInstance *instance) { gIpmiInstance = instance; }
  // The next boot of a freshly loaded image on firmware: every unit's state
  // back at its load values, the tables of firmware bound; the instance stays.
  void NextBoot(sim::SimFirmware &firmware) {
    ResetDriverUnits();
    Bind(firmware);
  }
};

}  // namespace test_support
