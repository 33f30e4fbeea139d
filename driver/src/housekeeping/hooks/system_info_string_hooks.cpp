// SPDX-License-Identifier: BSD-2-Clause-Patent
// The default list of System Info string hooks: empty.
#include "housekeeping/platform_hooks.h"

extern const SystemInfoStringHook SystemInfoStringHooks[] = {nullptr};
