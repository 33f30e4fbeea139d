// SPDX-License-Identifier: BSD-2-Clause-Patent
// The housekeeping units on the simulated firmware, with the driver's
// transport routed straight into the BMC model: what the BMC receives is
// what these tests look at.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/driver_globals.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "sim/bmc/bmc_model.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace hktest {

class HousekeepingTest : public ::testing::Test {
 protected:
  HousekeepingTest();
  ~HousekeepingTest() override;

  // A fresh firmware for the next boot of a freshly loaded image; the BMC,
  // the clock and the non-volatile variables survive.
  void NextBoot();

  // The requests the BMC received, in order.
  std::vector<sim::IpmiRequest> Requests() const;
  // The requests of one command.
  std::vector<sim::IpmiRequest> Requests(uint8_t netFn, uint8_t command) const;
  // "netFn:command" of every request, e.g. "0a:48", for sequence checks.
  std::vector<std::string> CommandTrace() const;
  // Response sizes the driver offered, request by request.
  const std::vector<uint8_t> &ResponseCapacities() const { return capacities_; }

  // A "ServerSetup" of 624 bytes, byte i = i * 7 + 3 (mod 256), with the
  // given SEL-full policy at 551, attributes NV | BS | RT.
  void PutServerSetup(uint8_t selFullPolicy);

  // A dummy protocol interface for the architectural protocols.
  EFI_HANDLE InstallDummy(const EFI_GUID &guid);

  sim::VirtualClock clock;
  sim::BmcModel bmc{&clock};
  std::unique_ptr<sim::SimFirmware> firmware;
  IpmiInstance instance{};
  test_support::DriverScope driver;

 private:
  static EFI_STATUS EFIAPI RouteToBmc(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                      uint8_t Command, uint8_t *RequestData,
                                      uint8_t RequestDataSize, uint8_t *ResponseData,
                                      uint8_t *ResponseDataSize);
  static HousekeepingTest *active_;
  std::vector<uint8_t> capacities_;
  uint8_t dummyInterface_[16] = {};
};

// A scripted answer of the BMC model.
using Rule = sim::BmcModel::ScriptRule;

EFI_TIME Time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
              uint8_t second = 0);

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace hktest
