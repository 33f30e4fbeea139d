// Which system interfaces of the BMC are ready, read from the IpmiInstance.
// Readiness, not the selected InterfaceType, decides which SPMI tables are
// published; the DSDT names need both.
#pragma once

#include "base/driver_globals.h"
#include "interfaces/backends.h"

inline bool InterfaceReady(uint32_t type) {
  return gIpmiInstance != nullptr && InterfaceIsReady(gIpmiInstance->Area, type);
}
