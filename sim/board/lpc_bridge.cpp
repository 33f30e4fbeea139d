// SPDX-License-Identifier: BSD-2-Clause-Patent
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
//   "deviceId":  register 0x02 (default 0x7A84)
//   "ioEnables": register 0x82
//   "regA0":     register 0xA0
void LpcBridge::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "lpc", {"deviceId", "ioEnables", "regA0"});
  if (config.contains("deviceId")) {
    SetDeviceId(static_cast<uint16_t>(ConfigNumber(config["deviceId"], "lpc.deviceId")));
  }
  if (config.contains("ioEnables")) {
    SetIoEnables(static_cast<uint16_t>(ConfigNumber(config["ioEnables"], "lpc.ioEnables")));
  }
  if (config.contains("regA0")) {
    SetRegA0(static_cast<uint16_t>(ConfigNumber(config["regA0"], "lpc.regA0")));
  }
}

}  // namespace sim
