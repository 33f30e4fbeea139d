// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared fixture of the USB back-end tests: a board with a PM timer, the
// simulated firmware with a PCD protocol, the BMC model and the USB bus on
// which the BMC's virtual device is the second device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/driver_globals.h"
#include "include/ipmi_instance.h"
#include "interfaces/backends.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/bmc_usb_device.h"
#include "sim/board/board.h"
#include "sim/board/pm_timer.h"
#include "sim/platform/pcd.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace usbtest {

using Bytes = std::vector<uint8_t>;
// A scripted answer of the BMC model.
using Rule = sim::BmcModel::ScriptRule;

// The recovery the bulk-only transport prescribes: class reset, then both halts.
std::vector<std::string> FullRecovery();

class UsbTest : public testing::Test {
 protected:
  UsbTest();
  ~UsbTest() override;

  // PCD (token 20 = timeoutMs) and the USB devices installed, back-end
  // initialised and ready.
  void Ready(uint16_t timeoutMs = 1234);

  InterfaceArea *area() { return &instance.Area; }
  sim::BmcUsbFunction &function() { return bus.Function(); }
  sim::SimUsbDevice &device() { return bus.BmcDevice(); }

  EFI_STATUS Send(uint8_t netFn, uint8_t lun, uint8_t command, const Bytes &data, uint8_t *response,
                  uint32_t *size, uint8_t *completionCode = nullptr, uint32_t type = 6);
  // Get Device ID with a 64-byte buffer; the response bytes into *out.
  EFI_STATUS GetDeviceId(Bytes *out = nullptr, uint8_t *completionCode = nullptr);

  // ExitBootServices as the driver sees it: the status-code reporter's
  // events armed (they keep the driver's record of the end of boot
  // services), then the firmware leaves boot services.
  void ExitBootServices();

  // The recovery log as text: "reset", "clearHalt 81", ...
  std::vector<std::string> Recoveries();
  // Bulk transfers of the BMC's device on one endpoint, in order.
  std::vector<sim::UsbTransferRecord> BulkOn(uint8_t endpoint);

  sim::Board board;
  sim::PmTimer pmTimer{board};
  sim::SimFirmware fw{board.Clock()};
  sim::PcdModel pcd{board.Clock()};
  sim::BmcModel bmc{&board.Clock()};
  sim::BmcUsbBus bus{bmc};
  IpmiInstance instance{};
  test_support::DriverScope driver{fw};
};

}  // namespace usbtest
