// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test board profile: the production board with every boot duty towards
// the BMC switched on, for scenario tests of the duties the default profile
// leaves off. Only the host test image ipmi_dxe_host_duties is built with it.
#pragma once

#include "board/default_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kDefault;
  b.Name = "duties-on";
  b.Policy.OsLoadWatchdogTimeoutSeconds = 300;
  b.Policy.OsLoadWatchdogAction = 3;
  b.Policy.FirmwareErrorsToSel = true;
  b.Policy.ProgressEventsToBmc = true;
  return b;
}();
