// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "scenario_fixture.h"

#include "sim/machine/report.h"

namespace scenario {

Booted Boot(const nlohmann::json &scenario) {
  Booted b;
  // The machine lives on the heap and travels with the outcomes, because the accessors below read
  // its logs after the boots have ended.
  b.machine = std::make_unique<sim::Machine>(scenario);
  b.outcomes = b.machine->Run();
  return b;
}

Booted Boot(const nlohmann::json &scenario, const std::string &modulePath,
            const std::function<void(sim::Machine &)> &prepare) {
  Booted b;
  b.machine = std::make_unique<sim::Machine>(scenario, modulePath);
  // An empty std::function would throw std::bad_function_call if called, so the default nullptr
  // skips this step.
  if (prepare) prepare(*b.machine);
  b.outcomes = b.machine->Run();
  return b;
}

// The explicit parse is needed: converted implicitly, the text would become one JSON string
// instead of an object. Malformed text throws here, before a machine exists.
Booted Boot(const char *scenarioJson) { return Boot(nlohmann::json::parse(scenarioJson)); }

size_t Booted::Requests(uint8_t netFn, uint8_t command) const {
  return machine->bmc.Requests(netFn, command).size();
}

std::vector<uint8_t> Booted::PostCodes() const {
  std::vector<uint8_t> out;
  for (const auto &c : machine->chipset.postCodes.Codes()) out.push_back(c.value);
  return out;
}

std::vector<std::string> Booted::Console() const {
  return machine->platform()->postMessage.ShownTexts();
}

std::vector<uint32_t> Booted::StatusCodes() const {
  std::vector<uint32_t> out;
  for (const auto &r : machine->platform()->statusCodes.Reports()) out.push_back(r.value);
  return out;
}

std::vector<std::string> Booted::ProtocolsOnDriverHandle() const {
  std::vector<std::string> out;
  EFI_HANDLE handle = machine->DriverHandle();
  // The handle is null when, for example, the transport could not be installed and the driver
  // unloaded; the list is then empty.
  if (handle == nullptr) return out;
  for (const auto &p : machine->firmware()->ProtocolsOn(handle))
    out.push_back(sim::GuidName(p.first));
  return out;
}

}  // namespace scenario
