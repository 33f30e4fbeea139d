// SPDX-License-Identifier: BSD-2-Clause-Patent
// The default list of SMBIOS record hooks: empty.
#include "tables/platform_hooks.h"

extern const SmbiosRecordHook SmbiosRecordHooks[] = {nullptr};
