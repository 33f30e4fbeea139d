#include "tables/ipmi_revision.h"

namespace {

// The unit's module state: the revision, 0 at load.
uint16_t IpmiSpecRevision = 0;

}  // namespace

uint16_t GetIpmiSpecRevision() { return IpmiSpecRevision; }

void SetIpmiSpecRevision(uint16_t revision) { IpmiSpecRevision = revision; }

void ResetIpmiSpecRevisionState() { IpmiSpecRevision = 0; }
