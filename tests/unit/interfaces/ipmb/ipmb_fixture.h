// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test bench of the IPMB back-end: the simulated I2C master with the IPMB
// responder in front of the BMC model at slave address 0x20, the simulated
// firmware, and an InterfaceArea of the back-end's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/driver_globals.h"
#include "base/status_code_reporter.h"
#include "include/ipmi_instance.h"
#include "interfaces/backends.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/ipmb_responder.h"
#include "sim/board/board.h"
#include "sim/board/pm_timer.h"
#include "sim/platform/sim_i2c_master.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace ipmbtest {

using Bytes = std::vector<uint8_t>;
// A scripted answer of the BMC model.
using Rule = sim::BmcModel::ScriptRule;

class IpmbTest : public testing::Test {
 protected:
  IpmbTest() {
    sim::SetActiveBoard(&board);
    master.Attach(0x20, &responder);
    // Get Device ID data of the model, recognisable bytes.
    for (size_t i = 0; i < bmc.app.deviceId.size(); ++i) {
      bmc.app.deviceId[i] = static_cast<uint8_t>(0x30 + i);
    }
  }
  ~IpmbTest() override { sim::SetActiveBoard(nullptr); }

  // ExitBootServices as the driver sees it: the status-code reporter's
  // events armed (they keep the driver's record of the end of boot
  // services), then the firmware leaves boot services.
  void ExitBootServices() {
    ASSERT_EQ(StatusCodeReporterInitialize(nullptr, nullptr), EFI_SUCCESS);
    fw.ExitBootServices();
    ASSERT_TRUE(StatusCodeReporterBootServicesGone());
  }

  // Master installed and the back-end initialised.
  void Ready() {
    master.Install(fw);
    ASSERT_EQ(IpmbInitialize(area()), EFI_SUCCESS);
    ASSERT_EQ(area()->Ipmb.State, 1);
  }

  InterfaceArea *area() { return &instance.Area; }

  EFI_STATUS Send(uint8_t netFn, uint8_t lun, uint8_t command, Bytes data, uint8_t *response,
                  uint32_t *size, uint8_t *completionCode = nullptr, uint32_t type = 5) {
    return IpmbSendCommand(area(), netFn, lun, command, data.empty() ? nullptr : data.data(),
                           static_cast<uint32_t>(data.size()), response, size, completionCode, type,
                           0);
  }

  // Get Device ID into a 32-byte buffer.
  EFI_STATUS GetDeviceId(Bytes *out = nullptr, uint8_t *completionCode = nullptr) {
    uint8_t response[32] = {};
    uint32_t size = sizeof(response);
    EFI_STATUS status = Send(0x06, 0, 0x01, {}, response, &size, completionCode);
    if (out != nullptr) out->assign(response, response + size);
    return status;
  }

  const sim::I2cOperationRecord &Op(size_t i) const { return master.Log().at(i); }

  sim::Board board;
  sim::PmTimer pmTimer{board};
  sim::SimFirmware fw{board.Clock()};
  sim::BmcModel bmc{&board.Clock()};
  sim::IpmbResponder responder{bmc};
  sim::SimI2cMaster master;
  IpmiInstance instance{};
  test_support::DriverScope driver{fw};
};

}  // namespace ipmbtest
