// LPC/eSPI bridge I/O decode enables and the PCH generation.
#pragma once

#include "platform/uefi/efi_base.h"

uint8_t GetChipsetGeneration();
// The unit's reset entry: the generation not yet known (the next
// GetChipsetGeneration reads the device ID).
void ResetLpcDecodeState();
bool LpcDecodeIsLocked();
EFI_STATUS EnableLpcIoDecode(uint16_t enables);
