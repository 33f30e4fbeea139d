// SPDX-License-Identifier: BSD-2-Clause-Patent
// Platform hook list of the firmware version report: hooks that supply
// further System Info strings after the firmware version. The ordered,
// null-terminated list lives in a translation unit of its own
// (housekeeping/hooks/ in the default build, where it is empty).
#pragma once

#include "uefi/efi_base.h"

// *string is null on entry; a hook that has a string to send sets it, with
// the parameter selector (its low 8 bits are used) and the encoding
// (0 ASCII/Latin-1, 1 UTF-8, 2 UCS-2).
typedef EFI_STATUS (*SystemInfoStringHook)(const void **string, uint32_t *parameterSelector,
                                           uint32_t *encoding);

extern const SystemInfoStringHook SystemInfoStringHooks[];
