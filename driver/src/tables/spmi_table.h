// SPDX-License-Identifier: BSD-2-Clause-Patent
// One ACPI SPMI table per ready KCS, BT or SSIF interface.
#pragma once

#include "tables/ipmi_revision.h"
#include "tables/spmi_layout.h"
#include "uefi/efi_base.h"

void EFIAPI InstallSpmiTables(EFI_EVENT event, void *context);

// The unit's module state is SpmiTemplate, the table every table is copied
// from (each run writes its OEM ID, OEM Table ID and Specification
// Revision), and the ACPI table protocol once located. A run that finds the
// self-test log also sets the IPMI specification revision.

// The unit's reset entry: the template as loaded, no protocol known.
void ResetSpmiTableState();
