// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the driver image on the simulated machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace scenario {

struct Booted {
  std::unique_ptr<sim::Machine> machine;
  std::vector<sim::BootOutcome> outcomes;

  sim::Machine &m() { return *machine; }
  const sim::BootOutcome &first() const { return outcomes.front(); }
  // Requests of one command the BMC received, over every carrier.
  size_t Requests(uint8_t netFn, uint8_t command) const;
  std::vector<uint8_t> PostCodes() const;
  std::vector<std::string> Console() const;
  std::vector<uint32_t> StatusCodes() const;
  std::vector<std::string> ProtocolsOnDriverHandle() const;
};

// Boots the scenario given as JSON text (every boot it asks for).
Booted Boot(const char *scenarioJson);
Booted Boot(const nlohmann::json &scenario);
// The same with another driver image (e.g. IPMI_DXE_HOST_MODULE_DUTIES);
// prepare runs on the machine before the first boot.
Booted Boot(const nlohmann::json &scenario, const std::string &modulePath,
            const std::function<void(sim::Machine &)> &prepare = nullptr);

}  // namespace scenario
