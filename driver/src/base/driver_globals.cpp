// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/driver_globals.h"

EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
IpmiInstance *gIpmiInstance = nullptr;
