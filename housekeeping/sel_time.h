// SEL time synchronisation from the real-time clock.
#pragma once

#include "platform/uefi/efi_base.h"

void EFIAPI OnRtcReady(EFI_EVENT event, void *context);
EFI_STATUS SyncSelTime();
