// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board profile of the production board. Exactly one profile folder is on
// the include path of a build; its kBoard is the record the build uses.
#pragma once

#include "board/default_board.h"

inline constexpr BoardRecord kBoard = Boards::kDefault;
