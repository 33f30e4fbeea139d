// SPDX-License-Identifier: BSD-2-Clause-Patent
// LPC/eSPI bridge I/O decode enables and the PCH generation.
#pragma once

#include "uefi/efi_base.h"

uint8_t GetChipsetGeneration();
// The unit's reset entry: the generation not yet known (the next
// GetChipsetGeneration reads the device ID).
void ResetLpcDecodeState();
bool LpcDecodeIsLocked();
[[nodiscard]] EFI_STATUS EnableLpcIoDecode(uint16_t enables);

// Adds enables to those the bridge's register 0xA0 holds now, on a board
// whose enable flag (sideband port 0x72, offset 0xC210, bit 12) says that
// register is in use. Reads register 0xA0, then the flag. EFI_UNSUPPORTED
// with the flag clear (nothing written); otherwise the status of
// EnableLpcIoDecode with the combined enables.
[[nodiscard]] EFI_STATUS AddLpcIoDecode(uint16_t enables);
