// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test board profile: the production board whose BMC has no ready,
// wait-bypass or command-activity pad, and with the floating-bus, IPMB NACK,
// runtime-access and PCD choices of q35, for whole boots of those choices
// on the simulated board. Only the host test image ipmi_dxe_host_padless is
// built with it.
#pragma once

#include "board/default_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kDefault;
  b.Name = "padless";
  b.BmcPads = false;
  b.Policy.KcsFloatingBusIsAbsent = true;
  b.Policy.IpmbNackIsAbsent = true;
  b.Policy.RuntimeAccess = false;
  b.Policy.PcdTokenSpace = true;
  return b;
}();
