// Placeholder until the settings protocol lands.
#include "housekeeping/bmc_settings_protocol.h"

EFI_STATUS EFIAPI GetBmcInfo(BmcInfo *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetBmcSettings(BmcSettings *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBmcSettings(BmcSettings *) { return EFI_UNSUPPORTED; }
