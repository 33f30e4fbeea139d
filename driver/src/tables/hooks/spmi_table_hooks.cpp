// SPDX-License-Identifier: BSD-2-Clause-Patent
// The default list of SPMI table hooks: empty.
#include "tables/platform_hooks.h"

extern const SpmiTableHook SpmiTableHooks[] = {nullptr};
