// The IPMI specification revision of the BMC, from its Get Device ID
// response: the SPMI tables derive and publish it, the DSDT patch writes it
// into the DSDT. 0 until known.
#pragma once

#include <stdint.h>

// Major digit in the high byte, minor digit in the high nibble of the low byte.
uint16_t GetIpmiSpecRevision();

// The module's state behind GetIpmiSpecRevision, written by the SPMI run.
extern uint16_t IpmiSpecRevision;
