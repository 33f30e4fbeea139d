// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test board profile: the production board that honours the BMC's
// boot-device request, for whole boots of that unit. Only the host test
// image ipmi_dxe_host_override is built with it.
#pragma once

#include "board/default_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kDefault;
  b.Name = "override-on";
  b.Policy.BootDeviceOverride = true;
  return b;
}();
