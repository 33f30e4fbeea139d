// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board profile: the production board with the fast poll schedule. A board
// that opts into that schedule builds this profile; the host build runs it
// on the simulated board (which places everything as the production board
// does) to test and measure the schedule.
#pragma once

#include "board/default_board.h"

inline constexpr BoardRecord kBoard = [] {
  BoardRecord b = Boards::kDefault;
  b.Name = "default-fast";
  b.Schedule = kFastPollSchedule;
  return b;
}();
