#include "sim/board/chipset_models.h"

#include <nlohmann/json.hpp>

#include "sim/board/config_util.h"

namespace sim {

// Keys: "pm_timer", "pcr", "lpc", "p2sb", "gpio", "post_codes"; each value is
// passed to that model's Configure (see there for its keys). "io_access_ns"
// is the board's own: what one I/O-port access costs.
void ChipsetModels::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "chipset",
                  {"pm_timer", "pcr", "lpc", "p2sb", "gpio", "post_codes", "io_access_ns"});
  if (config.contains("io_access_ns")) {
    board_.SetIoAccessNs(ConfigNumber(config["io_access_ns"], "chipset: io_access_ns"));
  }
  if (config.contains("pm_timer")) pmTimer.Configure(config["pm_timer"]);
  if (config.contains("pcr")) pcr.Configure(config["pcr"]);
  if (config.contains("lpc")) lpc.Configure(config["lpc"]);
  if (config.contains("p2sb")) p2sb.Configure(config["p2sb"]);
  if (config.contains("gpio")) gpio.Configure(config["gpio"]);
  if (config.contains("post_codes")) postCodes.Configure(config["post_codes"]);
}

}  // namespace sim
