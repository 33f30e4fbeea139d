// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which system interfaces of the BMC are ready, read from the IpmiInstance.
// Readiness, not the selected InterfaceType, decides which SPMI tables are
// published; the DSDT names need both.
#pragma once

#include "base/driver_globals.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/kcs.h"

// KCS is initialised on every board, whatever its carrier: it counts only
// once it has shown that a KCS device is there (KcsShownPresent, which may
// probe the KCS registers once on a board with another carrier).
inline bool InterfaceReady(uint32_t type) {
  if (gIpmiInstance == nullptr || !InterfaceIsReady(gIpmiInstance->Area, type)) return false;
  return type != InterfaceTypeKcs || KcsShownPresent(&gIpmiInstance->Area);
}
