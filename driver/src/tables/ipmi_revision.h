// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMI specification revision of the BMC, from its Get Device ID
// response: the SPMI tables derive and publish it, the DSDT patch writes it
// into the DSDT. 0 until known.
#pragma once

#include <stdint.h>

// Major digit in the high byte, minor digit in the high nibble of the low byte.
uint16_t GetIpmiSpecRevision();

// Stores the revision for the DSDT patch (the SPMI run, once it has found
// the self-test log).
void SetIpmiSpecRevision(uint16_t revision);

// The unit's reset entry: the revision not known (0).
void ResetIpmiSpecRevisionState();
