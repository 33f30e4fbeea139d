// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPL limits of the simulated firmware's services.
#pragma once

#include "uefi/efi_base.h"

namespace sim {

// The highest TPL at which each service may be called, as UEFI's table of
// TPL restrictions has them; a call above its limit is a FirmwareViolation.
// Memory allocation, event creation and closing (they allocate and free the
// event's record), the protocol database and the GCD memory space services
// of the DXE services table: up to TPL_NOTIFY. Variable and time services:
// up to TPL_CALLBACK (their stores sit behind slow, locked hardware). SignalEvent, the TPL
// services, Stall and the small memory and CRC helpers may be called at any TPL; so may
// ResetSystem, and ConvertPointer, which is valid only inside the virtual-address change.
constexpr EFI_TPL kMemoryServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kEventServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kProtocolServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kDxeServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kVariableServicesTpl = TPL_CALLBACK;
constexpr EFI_TPL kTimeServicesTpl = TPL_CALLBACK;
constexpr EFI_TPL kAnyTpl = TPL_HIGH_LEVEL;

}  // namespace sim
