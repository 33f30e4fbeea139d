// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test board profile: QEMU q35 with OVMF with an OS-load watchdog of 10
// minutes and power cycle, for the OVMF test of the handoff to Linux with
// that watchdog armed. Only that test's firmware image is built with it.
#pragma once

#include "board/qemu_q35_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kQemuQ35;
  b.Name = "qemu-q35-os-load";
  b.Policy.OsLoadWatchdogTimeoutSeconds = 600;
  b.Policy.OsLoadWatchdogAction = 3;
  return b;
}();
