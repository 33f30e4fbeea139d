#include "sim/board/lpc_bridge.h"

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

LpcBridge::LpcBridge(Board &board, PciConfigSpace &pci) : ConfigSpaceFunction(board), pci_(pci) {
  Set(0x00, 2, 0x1E5F);  // vendor ID of the simulated PCH
  SetDeviceId(kDefaultDeviceId);
  pci_.Attach(0, 31, 0, this);
}

LpcBridge::~LpcBridge() { pci_.Detach(this); }

// Keys (numbers or "0x..." strings):
//   "device_id":  register 0x02 (default 0x7A84)
//   "io_enables": register 0x82
//   "reg_a0":     register 0xA0
void LpcBridge::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "lpc", {"device_id", "io_enables", "reg_a0"});
  if (config.contains("device_id")) {
    SetDeviceId(static_cast<uint16_t>(ConfigNumber(config["device_id"], "lpc.device_id")));
  }
  if (config.contains("io_enables")) {
    SetIoEnables(static_cast<uint16_t>(ConfigNumber(config["io_enables"], "lpc.io_enables")));
  }
  if (config.contains("reg_a0")) {
    SetRegA0(static_cast<uint16_t>(ConfigNumber(config["reg_a0"], "lpc.reg_a0")));
  }
}

}  // namespace sim
