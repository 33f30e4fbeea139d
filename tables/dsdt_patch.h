// Values patched into named integers of the DSDT at EndOfDxe.
#pragma once

#include "platform/uefi/efi_base.h"

void EFIAPI PatchDsdtObjects(EFI_EVENT event, void *context);
