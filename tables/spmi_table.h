// One ACPI SPMI table per ready KCS, BT or SSIF interface.
#pragma once

#include "platform/uefi/efi_base.h"
#include "tables/spmi_layout.h"

void EFIAPI InstallSpmiTables(EFI_EVENT event, void *context);

// The IPMI specification revision from Get Device ID, 0 until known
// (major digit in the high byte, minor digit in the high nibble of the low byte).
uint16_t GetIpmiSpecRevision();

// The module's own state: the template every table is copied from (each run
// writes its OEM ID, OEM Table ID and Specification Revision) and the
// revision behind GetIpmiSpecRevision.
extern SpmiTable SpmiTemplate;
extern uint16_t IpmiSpecRevision;
