// SPDX-License-Identifier: BSD-2-Clause-Patent
// Zero-filled pool allocation: every allocation of the driver goes through
// here. Records reachable at runtime use EfiRuntimeServicesData; transient
// buffers and the self-test record EfiBootServicesData.
#pragma once

#include "uefi/efi_base.h"

// Null on failure; a non-null block is filled with zeros.
void *AllocateZeroPool(EFI_MEMORY_TYPE poolType, UINTN size);
void FreePoolBuffer(void *buffer);
