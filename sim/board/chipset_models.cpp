#include "sim/board/chipset_models.h"

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

// Keys: "pm_timer", "pcr", "lpc", "p2sb", "gpio", "post_codes"; each value is
// passed to that model's Configure (see there for its keys).
void ChipsetModels::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "chipset", {"pm_timer", "pcr", "lpc", "p2sb", "gpio", "post_codes"});
  if (config.contains("pm_timer")) pmTimer.Configure(config["pm_timer"]);
  if (config.contains("pcr")) pcr.Configure(config["pcr"]);
  if (config.contains("lpc")) lpc.Configure(config["lpc"]);
  if (config.contains("p2sb")) p2sb.Configure(config["p2sb"]);
  if (config.contains("gpio")) gpio.Configure(config["gpio"]);
  if (config.contains("post_codes")) postCodes.Configure(config["post_codes"]);
}

}  // namespace sim
