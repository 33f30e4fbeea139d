// SPDX-License-Identifier: BSD-2-Clause-Patent
// The sections of a scenario file. boardsim's machine reads them all; bmcsim
// reads the same files for their "bmc" object only, and refuses the same
// typos.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

// "description" and "expect" are for people and test harnesses: the
// simulators do not act on them.
inline void CheckScenarioKeys(const nlohmann::json &scenario) {
  CheckConfigKeys(scenario, "scenario",
                  {"description", "expect", "boots", "setup", "firmware", "board", "kcs", "bmc",
                   "i2c", "usb", "pcd", "postMessage", "statusCode", "smbios", "acpi"});
}

}  // namespace sim
