// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte helpers of the freestanding driver (no C runtime library).
#pragma once

#include "uefi/efi_base.h"

void CopyMem(void *destination, const void *source, UINTN length);
void SetMem(void *buffer, UINTN length, uint8_t value);
inline void ZeroMem(void *buffer, UINTN length) { SetMem(buffer, length, 0); }
// 0 when equal, else the difference of the first differing bytes.
int CompareMem(const void *a, const void *b, UINTN length);
