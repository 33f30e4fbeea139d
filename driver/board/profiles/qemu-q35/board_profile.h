// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board profile of QEMU q35 with OVMF (qemu-q35-standard is the same
// machine with the production board's poll schedule).
#pragma once

#include "board/qemu_q35_board.h"

inline constexpr BoardRecord kBoard = Boards::kQemuQ35;
