// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every chipset model of the simulated board in one bundle, mapped on a
// board: PM timer, PCI configuration window with the LPC and sideband
// bridges, PCR window with the GPIO communities, POST-code port.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"
#include "sim/board/gpio_community.h"
#include "sim/board/lpc_bridge.h"
#include "sim/board/pci_config.h"
#include "sim/board/pcr_space.h"
#include "sim/board/pm_timer.h"
#include "sim/board/post_code_port.h"
#include "sim/board/sideband_bridge.h"

namespace sim {

class ChipsetModels {
 public:
  explicit ChipsetModels(Board &board)
      : pmTimer(board), pci(board), pcr(board), lpc(board, pci), p2sb(board, pci, pcr),
        gpio(board, pcr), postCodes(board), board_(board) {}

  // Keys, each the object of that model's Configure: "pmTimer", "pcr",
  // "lpc", "p2sb", "gpio", "postCodes"; and "ioAccessNs", the virtual time
  // of one I/O-port access (Board::SetIoAccessNs).
  void Configure(const nlohmann::json &config);

  PmTimer pmTimer;
  PciConfigSpace pci;
  PcrSpace pcr;
  LpcBridge lpc;
  SidebandBridge p2sb;
  GpioCommunities gpio;
  PostCodePort postCodes;

 private:
  Board &board_;
};

}  // namespace sim
