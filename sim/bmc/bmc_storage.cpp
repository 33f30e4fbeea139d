// Placeholder until this command group lands: it answers nothing, so the
// model replies 0xC1 (invalid command).
#include "sim/bmc/bmc_storage.h"

namespace sim {

bool BmcStorage::Handle(const IpmiRequest &, IpmiResponse &, const VirtualClock *) { return false; }
void BmcStorage::Configure(const nlohmann::json &) {}
nlohmann::json BmcStorage::Dump() const { return nlohmann::json::object(); }

}  // namespace sim
