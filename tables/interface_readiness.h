// Which system interfaces of the BMC are ready, read from the IpmiInstance.
// Readiness, not the selected InterfaceType, decides which SPMI tables are
// published; the DSDT names need both.
#pragma once

#include "base/driver_globals.h"
#include "include/ipmi_types.h"

inline bool KcsInterfaceReady() {
  return gIpmiInstance != nullptr && gIpmiInstance->Area.Kcs != nullptr &&
         gIpmiInstance->Area.Kcs->State == kInterfaceStateReady;
}

inline bool BtInterfaceReady() {
  return gIpmiInstance != nullptr && gIpmiInstance->Area.Bt.State == kInterfaceStateReady;
}

inline bool SsifInterfaceReady() {
  return gIpmiInstance != nullptr && gIpmiInstance->Area.Ssif.State == kInterfaceStateReady;
}
