// SPDX-License-Identifier: BSD-2-Clause-Patent
// The control block through which a test steers the test hook lists (the
// ipmi_hooks_test object library and the ipmi_dxe_host_testhooks module).
// The test installs the block as a protocol of its own GUID in the
// simulated firmware; every hook locates it through gBS, so the same hooks
// work linked into a test and inside a loaded driver image. Without the
// protocol every hook returns EFI_SUCCESS and changes nothing.
#pragma once

#include "tables/spmi_layout.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/smbios.h"

constexpr EFI_GUID kTestHookControlGuid = {
    0x5E1F0C2A, 0x7D44, 0x4B19, {0x9A, 0x61, 0x2C, 0x83, 0xE4, 0x0B, 0x57, 0xD6}};

constexpr uint32_t kTestHookMaxCalls = 8;

struct TestHookControl {
  // SMBIOS record hooks: two hooks, run in order on every record.
  uint32_t SmbiosCalls;                                // runs of the list
  uint8_t SmbiosTypes[kTestHookMaxCalls];              // record type seen per run
  EFI_STATUS SmbiosFirstPrevious[kTestHookMaxCalls];   // previousStatus of the first hook
  EFI_STATUS SmbiosSecondPrevious[kTestHookMaxCalls];  // previousStatus of the second hook
  EFI_STATUS SmbiosFirstResult;                        // returned by the first hook
  EFI_STATUS SmbiosSecondResult;                       // returned by the second (the list's result)
  uint8_t SmbiosFailType;     // only records of this type get the results above (0: all)
  uint8_t SmbiosReplaceType;  // the second hook puts SmbiosReplacement in place of
  EFI_SMBIOS_TABLE_HEADER *SmbiosReplacement;  // records of this type (0: none)
  uint8_t SmbiosSetModifier;  // the second hook writes it into a type 38's Base Address
                              // Modifier, where the record has one (0: none)

  // SPMI table hooks: two hooks, run in order on every table. The first
  // only counts and returns SpmiFirstResult; the second (the list's result)
  // does the rest.
  uint32_t SpmiFirstCalls;
  EFI_STATUS SpmiFirstResult;
  uint32_t SpmiCalls;
  uint8_t SpmiInterfaceTypes[kTestHookMaxCalls];  // Interface Type of each table seen
  EFI_BOOT_SERVICES *SpmiBootServices;            // the boot services it received
  EFI_STATUS SpmiResult;
  uint8_t SpmiFailInterfaceType;  // only tables of this interface get SpmiResult (0: all)
  SpmiTable *SpmiReplacement;     // put in place of every table when non-null
  bool SpmiWithdraw;              // the hook withdraws every table (null in its place)

  // System Info string hooks: two hooks, each supplying one string.
  uint32_t SystemInfoCalls[2];
  bool SystemInfoStringWasNull[2];  // *string was null on entry
  EFI_STATUS SystemInfoResult[2];
  const void *SystemInfoString[2];
  uint32_t SystemInfoSelector[2];
  uint32_t SystemInfoEncoding[2];
};

// Null when the test installed no control block.
TestHookControl *FindTestHookControl();
