// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names of EFI status values ("EFI_DEVICE_ERROR"), both ways: the one table
// the UEFI Shell tool prints from and the simulator's reports and scenario
// files use. Freestanding.
#pragma once

#include "uefi/efi_base.h"

namespace format {

// The name of a status, or null for a value the table does not know.
const char *EfiStatusName(EFI_STATUS status);

// The status of a name; false (status untouched) for an unknown name.
bool EfiStatusFromName(const char *name, EFI_STATUS *status);

}  // namespace format
