// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tables/ipmi_revision.h"

namespace {

// The revision as the image is loaded: not known.
constexpr uint16_t kIpmiSpecRevisionAtLoad = 0;

// The unit's module state: the revision.
uint16_t IpmiSpecRevision = kIpmiSpecRevisionAtLoad;

}  // namespace

uint16_t GetIpmiSpecRevision() { return IpmiSpecRevision; }

void SetIpmiSpecRevision(uint16_t revision) { IpmiSpecRevision = revision; }

void ResetIpmiSpecRevisionState() { IpmiSpecRevision = kIpmiSpecRevisionAtLoad; }
