// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board profile of QEMU q35 with OVMF and the production board's poll
// schedule, so that the two schedules can be compared on one machine.
#pragma once

#include "board/qemu_q35_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kQemuQ35;
  b.Name = "qemu-q35-standard";
  b.Schedule = kStandardPollSchedule;
  return b;
}();
