// SPDX-License-Identifier: BSD-2-Clause-Patent
// Declaring memory-mapped I/O for use after ExitBootServices. The operating
// system maps for runtime services only what the UEFI memory map marks as
// runtime, and MMIO reaches that map only through the GCD memory space map
// of the DXE services: a range is added there as MMIO (when nothing was
// there) and given the runtime attribute. Its address is then converted at
// the virtual-address change like any other runtime pointer.
#pragma once

#include "uefi/dxe_services.h"

// The DXE services table of the system table's configuration table, or null
// when there is none or its signature is wrong.
EFI_DXE_SERVICES *LocateDxeServices(const EFI_SYSTEM_TABLE *systemTable);

// Makes [base, base + length), page aligned, runtime uncached MMIO in the
// GCD memory space map, descriptor by descriptor: a part not in the map is
// added as MMIO with the uncached and runtime capabilities; a part already
// there as MMIO or reserved gets those capabilities when it lacks them;
// then each part gets the runtime and uncached attributes (its other
// attributes kept, its cacheability replaced).
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a null table, a zero or
// unaligned range; EFI_ACCESS_DENIED when part of the range is memory of
// another kind (system memory, say), which is not this driver's to declare;
// EFI_UNSUPPORTED when capabilities are missing and the table has no
// service to add them; otherwise the status of the service that failed.
// A failure leaves the parts before it declared.
[[nodiscard]] EFI_STATUS DeclareRuntimeMmio(EFI_DXE_SERVICES *dxeServices, uint64_t base,
                                            uint64_t length);
