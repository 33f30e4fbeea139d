// SMBIOS types 38, 45 and 42 describing the BMC; the notification also
// starts the firmware version report.
#pragma once

#include "platform/uefi/efi_base.h"

void EFIAPI SmbiosNotify(EFI_EVENT event, void *context);
