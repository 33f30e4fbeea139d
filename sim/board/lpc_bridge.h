// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCH's LPC/eSPI bridge, PCI bus 0 device 31 function 0: device ID
// (register 0x02, generation detection), I/O decode enables (0x82) and
// register 0xA0, all 16 bits wide, with a log of every configuration write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "sim/board/pci_config.h"

namespace sim {

class LpcBridge : public ConfigSpaceFunction {
 public:
  static constexpr uint32_t kDeviceIdReg = 0x02;
  static constexpr uint32_t kIoEnablesReg = 0x82;
  static constexpr uint32_t kRegA0 = 0xA0;
  static constexpr uint16_t kDefaultDeviceId = 0x7A84;

  LpcBridge(Board &board, PciConfigSpace &pci);
  ~LpcBridge() override;

  void Configure(const nlohmann::json &config);

  uint16_t DeviceId() const { return static_cast<uint16_t>(Get(kDeviceIdReg, 2)); }
  void SetDeviceId(uint16_t id) { Set(kDeviceIdReg, 2, id); }
  uint16_t IoEnables() const { return static_cast<uint16_t>(Get(kIoEnablesReg, 2)); }
  void SetIoEnables(uint16_t value) { Set(kIoEnablesReg, 2, value); }
  uint16_t RegA0() const { return static_cast<uint16_t>(Get(kRegA0, 2)); }
  void SetRegA0(uint16_t value) { Set(kRegA0, 2, value); }

 private:
  PciConfigSpace &pci_;
};

}  // namespace sim
