// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/machine/platform_set.h"

#include <stdexcept>

#include "sim/bmc/bmc_model.h"
#include "sim/common/config.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

namespace {

// Protocols a scenario can name under "firmware": {"protocols": {...}}, in
// the order they are installed, with their presence by default.
struct ProtocolDefault {
  const char *name;
  PlatformSet::Presence presence;
};
constexpr ProtocolDefault kDefaults[] = {
    {"statusCode", PlatformSet::Presence::Present}, {"rscHandler", PlatformSet::Presence::Present},
    {"pcd", PlatformSet::Presence::Present},        {"postMessage", PlatformSet::Presence::Present},
    {"rtc", PlatformSet::Presence::Present},        {"reset", PlatformSet::Presence::Present},
    {"smbios", PlatformSet::Presence::Present},     {"acpiTable", PlatformSet::Presence::Present},
    {"acpiSdt", PlatformSet::Presence::Present},    {"i2cMaster", PlatformSet::Presence::Absent},
    {"usbIo", PlatformSet::Presence::Absent},
};

// Booleans are shorthand: true gives Present and false gives Absent, so Late can only be asked for
// by its string. A number, null or any other string drops out of both branches to the throw, whose
// message carries the full key path.
PlatformSet::Presence ParsePresence(const std::string &name, const nlohmann::json &value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? PlatformSet::Presence::Present : PlatformSet::Presence::Absent;
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "present") return PlatformSet::Presence::Present;
    if (text == "late") return PlatformSet::Presence::Late;
    if (text == "absent") return PlatformSet::Presence::Absent;
  }
  throw std::runtime_error("firmware.protocols." + name +
                           ": expected true, false, \"present\", \"late\" or \"absent\"");
}

}  // namespace

// Every name in kDefaults gets a presence_ entry here, which PresenceOf and the at() call in
// PendingLate rely on. The firmware is kept by reference, so it must outlive this object.
PlatformSet::PlatformSet(SimFirmware &firmware, BmcModel &bmc)
    : statusCodes(firmware.Clock()), rscRouter(firmware), pcd(firmware.Clock()),
      postMessage(firmware.Clock()), arch(firmware), acpi(&firmware), firmware_(firmware),
      bmc_(bmc) {
  for (const auto &entry : kDefaults) presence_[entry.name] = entry.presence;
  statusCodes.SetRouter(&rscRouter);
  NameGuid(kRscHandlerProtocolGuid, "RscHandler");
  NameGuid(kEventGroupReadyToBootGuid, "ReadyToBoot group");
}

PlatformSet::~PlatformSet() = default;

// The list is built on the first call and shares the order of kDefaults; the returned reference
// stays valid because the vector is static.
const std::vector<std::string> &PlatformSet::ProtocolNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto &entry : kDefaults) out.emplace_back(entry.name);
    return out;
  }();
  return names;
}

PlatformSet::Presence PlatformSet::PresenceOf(const std::string &name) const {
  auto it = presence_.find(name);
  if (it == presence_.end()) throw std::runtime_error("unknown protocol name: " + name);
  return it->second;
}

// Scenario keys read here:
//   "firmware": {"protocols": {<name>: true | false | "present" | "late" | "absent"}}
//     names: statusCode, rscHandler, pcd, postMessage, rtc, reset, smbios, acpiTable,
//     acpiSdt, i2cMaster, usbIo
//   "pcd", "postMessage", "statusCode", "smbios", "acpi": the models' objects
void PlatformSet::Configure(const nlohmann::json &scenario) {
  // The scenario is const, and operator[] on a const json object must not be given an absent key,
  // so contains() comes first. Names the scenario leaves out keep the presence set by the
  // constructor.
  if (scenario.contains("firmware") && scenario["firmware"].contains("protocols")) {
    const nlohmann::json &protocols = scenario["firmware"]["protocols"];
    CheckConfigKeys(protocols, "firmware.protocols", ProtocolNames());
    for (const auto &[name, value] : protocols.items())
      presence_[name] = ParsePresence(name, value);
  }
  if (scenario.contains("pcd")) pcd.Configure(scenario["pcd"]);
  if (scenario.contains("postMessage")) postMessage.Configure(scenario["postMessage"]);
  if (scenario.contains("statusCode")) statusCodes.Configure(scenario["statusCode"]);
  // These two models are configured even without a scenario key, from an empty object, while the
  // three above are then left as constructed.
  smbios.Configure(scenario.value("smbios", nlohmann::json::object()));
  acpi.Configure(scenario.value("acpi", nlohmann::json::object()));
}

void PlatformSet::InstallPresent() {
  // Walks kDefaults and not presence_, because the map iterates alphabetically and would put
  // acpiSdt before acpiTable.
  for (const auto &entry : kDefaults) {
    if (presence_[entry.name] == Presence::Present) Install(entry.name);
  }
}

std::vector<std::string> PlatformSet::PendingLate() const {
  std::vector<std::string> out;
  for (const auto &entry : kDefaults) {
    auto presence = presence_.at(entry.name);
    auto it = installed_.find(entry.name);
    // A Late protocol stays pending until Install has completed once for it; no entry in
    // installed_ means that has not happened.
    if (presence == Presence::Late && (it == installed_.end() || it->second == 0)) {
      out.emplace_back(entry.name);
    }
  }
  return out;
}

// Presence is not consulted here, so a timeline step can install a protocol whatever the scenario
// said, and can do so repeatedly.
void PlatformSet::Install(const std::string &name) {
  if (name == "statusCode") {
    statusCodes.Install(firmware_);
  } else if (name == "rscHandler") {
    rscRouter.Install();
  } else if (name == "pcd") {
    pcd.Install(firmware_);
  } else if (name == "postMessage") {
    postMessage.Install(firmware_);
  } else if (name == "rtc") {
    arch.InstallRealTimeClock();
  } else if (name == "reset") {
    arch.InstallReset();
  } else if (name == "smbios") {
    smbios.Install(firmware_);
  } else if (name == "acpiTable") {
    acpi.Install(true, false);
  } else if (name == "acpiSdt") {
    acpi.Install(false, true);
  } else {
    // Names without a branch above, such as i2cMaster and usbIo, need an entry in extraInstallers.
    // It must be registered before InstallPresent runs if the scenario marks them present, or this
    // throws.
    auto it = extraInstallers.find(name);
    if (it == extraInstallers.end()) {
      throw std::runtime_error("no simulated protocol \"" + name + "\" on this platform");
    }
    it->second();
  }
  // Counted after the installer returns, so one that throws leaves a Late protocol pending.
  ++installed_[name];
  (void)bmc_;
}

}  // namespace sim
