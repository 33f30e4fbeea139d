// SPDX-License-Identifier: BSD-2-Clause-Patent
// Asks the board record of the profile on the include path for one of its
// values: compiled syntax only, it compiles exactly when
// kBoard.IPMI_BOARD_FIELD equals IPMI_BOARD_VALUE. The firmware build asks
// it for the choices that decide files beside the image (the dependency
// expression), and the integration kit's test asks it the same.
#include "board_profile.h"

static_assert(kBoard.IPMI_BOARD_FIELD == IPMI_BOARD_VALUE, "the board record holds another value");
