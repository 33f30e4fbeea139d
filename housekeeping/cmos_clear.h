// The BMC's CMOS-clear request: recorded in "IpmiCmosClear", acknowledged,
// followed by a warm reset.
#pragma once

#include "platform/uefi/efi_base.h"

EFI_STATUS CheckCmosClearRequest();
void EFIAPI OnResetReady(EFI_EVENT event, void *context);
