// SPDX-License-Identifier: BSD-2-Clause-Patent
// The service tables of each simulated firmware. The tables hold plain
// EFIAPI function pointers with no context argument, so a call has to find
// its firmware instance some other way: each firmware takes one of
// kMaxFirmwares slots and its tables point to the functions instantiated
// for that slot. Several instances live side by side and each call lands in
// the right one, with no "current firmware" switch to forget. Every member
// the simulator does not provide is a trap that throws FirmwareViolation
// naming it.
#pragma once

#include "uefi/dxe_services.h"
#include "uefi/efi_tables.h"

namespace sim {

struct FirmwareState;

constexpr int kMaxFirmwares = 64;

// The slot of a new instance, or -1 when every slot is taken.
int TakeFirmwareSlot(FirmwareState *impl);
void ReleaseFirmwareSlot(int slot);

// The slot's thunks for the services the simulator provides, traps for
// the other members.
void FillServiceTables(int slot, EFI_BOOT_SERVICES &bs, EFI_RUNTIME_SERVICES &rt);
void FillDxeServiceTable(int slot, EFI_DXE_SERVICES &ds);

}  // namespace sim
