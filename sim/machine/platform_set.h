// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform protocols of one simulated boot, each installed before the
// driver loads, installed later by a timeline step, or absent, as the
// scenario says.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/platform/arch_protocols.h"
#include "sim/platform/pcd.h"
#include "sim/platform/post_message.h"
#include "sim/platform/rsc_router.h"
#include "sim/platform/sim_acpi.h"
#include "sim/platform/sim_smbios.h"
#include "sim/platform/status_code.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

class BmcModel;

class PlatformSet {
 public:
  // Presence of a protocol: installed before the driver image starts,
  // installed by a timeline step, or never.
  enum class Presence : uint8_t { Present, Late, Absent };

  PlatformSet(SimFirmware &firmware, BmcModel &bmc);
  ~PlatformSet();
  PlatformSet(const PlatformSet &) = delete;
  PlatformSet &operator=(const PlatformSet &) = delete;

  // The scenario's "firmware" object (protocol presence) and the model
  // objects ("pcd", "postMessage", "statusCode", "smbios", "acpi").
  void Configure(const nlohmann::json &scenario);
  // Installs every protocol whose presence is Present.
  void InstallPresent();
  // Installs one protocol by its scenario name now (a timeline step).
  void Install(const std::string &name);
  // Names of the Late protocols not installed yet, in a fixed order.
  std::vector<std::string> PendingLate() const;

  static const std::vector<std::string> &ProtocolNames();
  Presence PresenceOf(const std::string &name) const;

  StatusCodeModel statusCodes;
  RscRouter rscRouter;  // the router's handler protocol, fed by statusCodes
  PcdModel pcd;
  PostMessageModel postMessage;
  ArchProtocols arch;
  SimSmbios smbios;
  SimAcpi acpi;

  // Extra installers for protocols other code provides (carriers register
  // theirs here): name -> function that installs one instance.
  std::map<std::string, std::function<void()>> extraInstallers;

 private:
  SimFirmware &firmware_;
  BmcModel &bmc_;
  std::map<std::string, Presence> presence_;
  std::map<std::string, unsigned> installed_;
};

}  // namespace sim
