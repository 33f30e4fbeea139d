// Placeholder until this command group lands: it answers nothing, so the
// model replies 0xC1 (invalid command).
#include "sim/bmc/bmc_chassis.h"

namespace sim {

bool BmcChassis::Handle(const IpmiRequest &, IpmiResponse &, const VirtualClock *) { return false; }
void BmcChassis::Configure(const nlohmann::json &) {}
nlohmann::json BmcChassis::Dump() const { return nlohmann::json::object(); }

}  // namespace sim
