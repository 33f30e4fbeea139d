// LPC/eSPI bridge I/O decode enables and the PCH generation.
#pragma once

#include "platform/uefi/efi_base.h"

uint8_t GetChipsetGeneration();
bool LpcDecodeIsLocked();
EFI_STATUS EnableLpcIoDecode(uint16_t enables);
