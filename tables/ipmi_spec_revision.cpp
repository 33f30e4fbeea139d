/*
 * Backs the getter with a global that other units can write directly.
 */
#include "tables/ipmi_spec_revision.h"

uint16_t IpmiSpecRevision = 0;

uint16_t GetIpmiSpecRevision() { return IpmiSpecRevision; }
