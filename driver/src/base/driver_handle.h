// SPDX-License-Identifier: BSD-2-Clause-Patent
// The handle that carries every protocol of the driver: created by the first
// installation (the self-test log), shared by every later one. The image
// handle carries none.
#pragma once

#include "uefi/efi_base.h"

// The unit's reset entry: forgets the handle (entry point, first thing).
void ResetDriverHandleState();

// The handle, null until the first installation creates it.
EFI_HANDLE IpmiDriverHandle();

// Installs a native interface on the driver handle, creating the handle on
// the first call. Returns the status of InstallProtocolInterface.
[[nodiscard]] EFI_STATUS InstallOnDriverHandle(const EFI_GUID *guid, void *interface);

// Uninstalls an interface from the driver handle. True when it is no longer
// installed, so that it may be freed; false without a handle or when the
// firmware refuses (another driver holds it).
bool UninstallFromDriverHandle(const EFI_GUID *guid, void *interface);

// Uninstalls an interface allocated from pool and frees it. One that stays
// installed (another driver holds it) must stay valid and is not freed.
void WithdrawFromDriverHandle(const EFI_GUID *guid, void *interface);
