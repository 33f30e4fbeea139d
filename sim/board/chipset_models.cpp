// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/board/chipset_models.h"

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

// Keys: "pmTimer", "pcr", "lpc", "p2sb", "gpio", "postCodes"; each value is
// passed to that model's Configure (see there for its keys). "ioAccessNs"
// is the board's own: what one I/O-port access costs.
void ChipsetModels::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "chipset",
                  {"pmTimer", "pcr", "lpc", "p2sb", "gpio", "postCodes", "ioAccessNs"});
  if (config.contains("ioAccessNs")) {
    board_.SetIoAccessNs(ConfigNumber(config["ioAccessNs"], "chipset: ioAccessNs"));
  }
  if (config.contains("pmTimer")) pmTimer.Configure(config["pmTimer"]);
  if (config.contains("pcr")) pcr.Configure(config["pcr"]);
  if (config.contains("lpc")) lpc.Configure(config["lpc"]);
  if (config.contains("p2sb")) p2sb.Configure(config["p2sb"]);
  if (config.contains("gpio")) gpio.Configure(config["gpio"]);
  if (config.contains("postCodes")) postCodes.Configure(config["postCodes"]);
}

}  // namespace sim
