// The operations of BmcSettingsProtocol.
#pragma once

#include "include/bmc_settings.h"

EFI_STATUS EFIAPI GetBmcInfo(BmcInfo *info);
EFI_STATUS EFIAPI GetBmcSettings(BmcSettings *settings);
EFI_STATUS EFIAPI SetBmcSettings(BmcSettings *settings);
