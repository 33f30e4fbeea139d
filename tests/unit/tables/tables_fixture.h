// SPDX-License-Identifier: BSD-2-Clause-Patent
// The description-table units on the simulated firmware: the platform's
// SMBIOS and ACPI protocols, a BmcSelfTestLog, an IpmiInstance whose
// transport goes straight into the BMC model. What the tests look at is
// what the firmware publishes and what the BMC receives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/driver_globals.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_types.h"
#include "sim/bmc/bmc_model.h"
#include "sim/platform/sim_acpi.h"
#include "sim/platform/sim_smbios.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace tablestest {

class TablesTest : public ::testing::Test {
 protected:
  TablesTest();
  ~TablesTest() override;

  // Selects the interface and sets which interfaces are ready.
  void SelectInterface(uint32_t interfaceType, bool kcsReady, bool btReady = false,
                       bool ssifReady = false);

  // Installs the BmcSelfTestLog with a Get Device ID response carrying
  // these bytes (IPMI numbering: firmware revision 1 and 2, IPMI version,
  // manufacturer ID bytes 1 and 2) and the valid flag.
  BmcSelfTestLog *InstallSelfTestLog(uint8_t firmwareRevision1, uint8_t firmwareRevision2,
                                     uint8_t ipmiVersion, uint8_t manufacturer1,
                                     uint8_t manufacturer2, bool valid = true);

  // The platform SMBIOS protocol, configured and installed.
  void InstallSmbios(const nlohmann::json &config = nlohmann::json::object());
  // The platform ACPI support with this DSDT (empty: the built-in one) and
  // these FADTs, configured and with both protocols installed.
  void InstallAcpi(const std::vector<uint8_t> &dsdt = {},
                   const std::vector<sim::SimAcpi::FadtSpec> &fadts = {sim::SimAcpi::FadtSpec{}},
                   const nlohmann::json &config = nlohmann::json::object());

  // Requests of one command the BMC received, in order.
  std::vector<sim::IpmiRequest> Requests(uint8_t netFn, uint8_t command) const;
  // "netFn:command" of every request, e.g. "06:59".
  std::vector<std::string> CommandTrace() const;

  // Boot-services pool blocks still allocated.
  size_t LiveBootServicesBytes() const;

  sim::VirtualClock clock;
  sim::BmcModel bmc{&clock};
  std::unique_ptr<sim::SimFirmware> firmware;
  std::unique_ptr<sim::SimSmbios> smbios;
  std::unique_ptr<sim::SimAcpi> acpi;
  IpmiInstance instance{};
  test_support::DriverScope driver;
  KcsContext kcs{};
  BmcSelfTestLog selfTestLog{};

 private:
  static EFI_STATUS EFIAPI RouteToBmc(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                      uint8_t Command, uint8_t *RequestData,
                                      uint8_t RequestDataSize, uint8_t *ResponseData,
                                      uint8_t *ResponseDataSize);
  static TablesTest *active_;
};

// The handle of every structure of the SMBIOS table as published, the
// end-of-table structure included, in table order.
std::vector<EFI_SMBIOS_HANDLE> PublishedHandles(const sim::SimSmbios &smbios);

// The bytes of a file; fails the test when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string &path);
// An AML fixture compiled by iasl at build time (name without .aml).
std::vector<uint8_t> Fixture(const std::string &name);

// A scripted answer of the BMC model.
using Rule = sim::BmcModel::ScriptRule;

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace tablestest
