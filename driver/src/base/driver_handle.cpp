// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/driver_handle.h"

#include "base/driver_globals.h"
#include "base/pool.h"

namespace {

EFI_HANDLE mIpmiDriverHandle = nullptr;

}  // namespace

void ResetDriverHandleState() { mIpmiDriverHandle = nullptr; }

EFI_HANDLE IpmiDriverHandle() { return mIpmiDriverHandle; }

EFI_STATUS InstallOnDriverHandle(const EFI_GUID *guid, void *interface) {
  return gBS->InstallProtocolInterface(&mIpmiDriverHandle, guid, EFI_NATIVE_INTERFACE, interface);
}

bool UninstallFromDriverHandle(const EFI_GUID *guid, void *interface) {
  if (mIpmiDriverHandle == nullptr) return false;
  return !EfiError(gBS->UninstallProtocolInterface(mIpmiDriverHandle, guid, interface));
}

void WithdrawFromDriverHandle(const EFI_GUID *guid, void *interface) {
  if (UninstallFromDriverHandle(guid, interface)) FreePoolBuffer(interface);
}
