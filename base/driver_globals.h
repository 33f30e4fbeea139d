// Module globals of the driver image: one set per loaded image.
#pragma once

#include "include/ipmi_instance.h"
#include "platform/uefi/efi_tables.h"

// Stored first thing at entry; neither cleared at ExitBootServices nor
// converted at the virtual-address change.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The IpmiInstance, null until start-up allocates it.
extern IpmiInstance *gIpmiInstance;
