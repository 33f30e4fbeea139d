// SPDX-License-Identifier: BSD-2-Clause-Patent
// The sideband bridge (P2SB): private-configuration messages to sideband
// endpoints.
#pragma once

#include "uefi/efi_base.h"

// One sideband message to register offset of endpoint pid. For a write
// opcode *data is sent; for a read opcode *data receives the register.
// *response gets the completion status, or 4 when none was obtained.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for an opcode not accepted or a
// null pointer (nothing touched); EFI_DEVICE_ERROR when the bridge does not
// answer (nothing written) or completes with status 1 or 3; EFI_TIMEOUT when
// the bridge stays busy before the start (nothing written) or after it;
// EFI_NO_RESPONSE for completion status 2.
[[nodiscard]] EFI_STATUS SidebandExecute(uint8_t pid, uint32_t offset, uint32_t opcode,
                                         uint8_t posted, uint8_t fid, uint32_t *data,
                                         uint8_t *response);
