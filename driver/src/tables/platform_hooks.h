// SPDX-License-Identifier: BSD-2-Clause-Patent
// Platform hook lists of the description tables. Each list is an ordered,
// null-terminated array in a translation unit of its own (tables/hooks/ in
// the default build, where both lists are empty), so that a test or
// platform build links another list instead.
#pragma once

#include "tables/spmi_layout.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/smbios.h"

// Runs on each BMC SMBIOS record before it is added (type 38: after it was
// filled in place). *record holds the record; a hook may change it or put
// another record in its place. previousStatus is the status of the hook
// before it (EFI_SUCCESS for the first).
typedef EFI_STATUS (*SmbiosRecordHook)(EFI_SMBIOS_TABLE_HEADER **record, EFI_STATUS previousStatus);

// Runs on each SPMI table before it is installed. *table holds the table;
// a hook may change it or put another table in its place.
typedef EFI_STATUS (*SpmiTableHook)(EFI_BOOT_SERVICES *bootServices, SpmiTable **table);

extern const SmbiosRecordHook SmbiosRecordHooks[];
extern const SpmiTableHook SpmiTableHooks[];

// Walks a list: the result is the status of its last hook, EFI_SUCCESS when
// the list is empty. Each hook sees the status of the one before it.
[[nodiscard]] EFI_STATUS RunSmbiosRecordHooks(EFI_SMBIOS_TABLE_HEADER **record);
// As above; *ran tells whether the list held any hook.
[[nodiscard]] EFI_STATUS RunSpmiTableHooks(EFI_BOOT_SERVICES *bootServices, SpmiTable **table,
                                           bool *ran);
