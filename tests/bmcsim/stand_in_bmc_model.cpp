// Temporary stand-in for the BMC model, linked into bmcsim and its tests
// only while no file of sim/bmc defines BmcModel::Handle (tools/bmcsim's
// CMakeLists decides). It answers Get Device ID and Get Self Test Results
// (all tests passed) and 0xC1 to everything else; it takes no
// configuration.
#include <stdexcept>

#include "sim/bmc/bmc_model.h"

namespace sim {

std::string IpmiCommandName(uint8_t netFn, uint8_t command) {
  if (netFn == 0x06 && command == 0x01) return "Get Device ID";
  if (netFn == 0x06 && command == 0x04) return "Get Self Test Results";
  return "";
}

BmcModel::BmcModel(const VirtualClock *clock) : clock_(clock) {}

std::optional<IpmiResponse> BmcModel::Handle(const IpmiRequest &request, const char *carrier) {
  for (const Override &override : overrides_) {
    if (auto scripted = override(request)) {
      log_.push_back({clock_ ? clock_->NowNs() : 0, carrier, request, *scripted});
      return *scripted;
    }
  }
  IpmiResponse response;
  if (request.netFn == 0x06 && request.command == 0x01) {
    response.data = {0x20, 0x81, 0x01, 0x02, 0x02, 0xBF, 0x00, 0x00, 0x00, 0x01, 0x00,
                     0x00, 0x00, 0x00, 0x00};
  } else if (request.netFn == 0x06 && request.command == 0x04) {
    response.data = {0x55, 0x00};
  } else {
    response.completionCode = 0xC1;
  }
  log_.push_back({clock_ ? clock_->NowNs() : 0, carrier, request, response});
  return response;
}

void BmcModel::AddOverride(Override override) { overrides_.push_back(std::move(override)); }
void BmcModel::ClearOverrides() { overrides_.clear(); }

void BmcModel::Configure(const nlohmann::json &bmc) {
  for (auto it = bmc.begin(); it != bmc.end(); ++it) {
    throw std::runtime_error("bmc: unknown key \"" + it.key() + "\"");
  }
}

nlohmann::json BmcModel::Dump() const {
  nlohmann::json dump;
  dump["requests"] = log_.size();
  return dump;
}

}  // namespace sim
