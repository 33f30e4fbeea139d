// SPDX-License-Identifier: BSD-2-Clause-Patent
// Module globals of the driver image: one set per loaded image.
//
// How module state is named, everywhere in the driver:
// - `g` prefix: image-wide globals, declared extern in a header: the table
//   pointers and the instance pointer below, and gServerSetup
//   (core/entry.h), the setup as start-up read it.
// - `m` prefix: a unit's own state, in an anonymous namespace of its .cpp;
//   other units and the tests reach it only through the unit's operations.
// - A value the driver's design gives a name of its own keeps exactly that
//   name, without a prefix, wherever it lives: IpmiSpecRevision, SettingsCrc,
//   SelfTestLogStatus and SpmiTemplate, each private to its unit.
// Each unit with state of its own declares one reset entry in its header,
// Reset<Unit>State(), which returns that state to its value at image load
// and calls no firmware service. A loaded image starts there anyway; tests
// that link the driver's units into one process call the entries between
// cases.
#pragma once

#include "include/ipmi_instance.h"
#include "uefi/efi_tables.h"

// Stored first thing at entry; neither cleared at ExitBootServices nor
// converted at the virtual-address change.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The IpmiInstance, null until start-up allocates it.
extern IpmiInstance *gIpmiInstance;
