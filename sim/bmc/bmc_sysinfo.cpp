// Placeholder until this command group lands: it answers nothing, so the
// model replies 0xC1 (invalid command).
#include "sim/bmc/bmc_sysinfo.h"

namespace sim {

bool BmcSysInfo::Handle(const IpmiRequest &, IpmiResponse &, const VirtualClock *) { return false; }
void BmcSysInfo::Configure(const nlohmann::json &) {}
nlohmann::json BmcSysInfo::Dump() const { return nlohmann::json::object(); }

}  // namespace sim
