// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/pool.h"

#include "base/driver_globals.h"
#include "base/mem.h"

void *AllocateZeroPool(EFI_MEMORY_TYPE poolType, UINTN size) {
  void *buffer = nullptr;
  if (gBS == nullptr || EfiError(gBS->AllocatePool(poolType, size, &buffer))) return nullptr;
  if (buffer != nullptr) ZeroMem(buffer, size);
  return buffer;
}

void FreePoolBuffer(void *buffer) {
  // FreePool refuses only a block it never handed out; there is nothing
  // the caller could do about that.
  if (buffer != nullptr) (void)gBS->FreePool(buffer);
}
