// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver image's identity record (include/image_identity.h): its board
// profile, and a build identifier stamped after the link. Nothing in the
// driver refers to it, so it is marked used to survive the linker's removal
// of unreferenced sections: it is there to be found in the image. Compiled
// only for the firmware target.
#include "include/image_identity.h"
#include "board_profile.h"

extern "C" __attribute__((used)) const IpmiImageIdentity gIpmiImageIdentity =
    MakeImageIdentity(kBoard.Name);
