// One ACPI SPMI table per ready KCS, BT or SSIF interface.
#pragma once

#include "platform/uefi/efi_base.h"

void EFIAPI InstallSpmiTables(EFI_EVENT event, void *context);

// The IPMI specification revision from Get Device ID, 0 until known
// (major digit in the high byte, minor digit in the high nibble of the low byte).
uint16_t GetIpmiSpecRevision();
