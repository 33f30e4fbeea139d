// SPDX-License-Identifier: BSD-2-Clause-Patent
// pcd_spy.efi, a boot-service driver for the OVMF checks, loaded from the
// Shell before the IPMI driver: it wraps the members of the token-number PCD
// protocol instance that a caller could misuse on another driver's token (a
// get of the wrong width, any set), forwards each call unchanged, and
// records the calls that name token 20 or 21 in a PcdSpyLog protocol. OVMF's
// PCD driver refuses a set of the wrong width without changing the value, so
// the values alone cannot show such a set; the record does. The owners of
// those 64-bit tokens read them with Get64, which is not wrapped.
#include <stdint.h>

#include "tests/integration/ovmf/pcd_probe/pcd_spy_log.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/pcd.h"

namespace {

PCD_PROTOCOL mOriginal;
PcdSpyLog mLog;

bool Watched(UINTN token) { return token == 20 || token == 21; }

void Record(uint32_t member, UINTN token, uint64_t value, EFI_STATUS status) {
  if (!Watched(token)) return;
  if (mLog.count < kPcdSpyCallMax) {
    mLog.calls[mLog.count] = PcdSpyCall{member, static_cast<uint32_t>(token), value, status};
  }
  ++mLog.count;
}

uint8_t EFIAPI Get8(UINTN t) {
  const uint8_t v = mOriginal.Get8(t);
  Record(PcdSpyGet8, t, v, EFI_SUCCESS);
  return v;
}
uint16_t EFIAPI Get16(UINTN t) {
  const uint16_t v = mOriginal.Get16(t);
  Record(PcdSpyGet16, t, v, EFI_SUCCESS);
  return v;
}
uint32_t EFIAPI Get32(UINTN t) {
  const uint32_t v = mOriginal.Get32(t);
  Record(PcdSpyGet32, t, v, EFI_SUCCESS);
  return v;
}
EFI_STATUS EFIAPI Set8(UINTN t, uint8_t v) {
  const EFI_STATUS s = mOriginal.Set8(t, v);
  Record(PcdSpySet8, t, v, s);
  return s;
}
EFI_STATUS EFIAPI Set16(UINTN t, uint16_t v) {
  const EFI_STATUS s = mOriginal.Set16(t, v);
  Record(PcdSpySet16, t, v, s);
  return s;
}
EFI_STATUS EFIAPI Set32(UINTN t, uint32_t v) {
  const EFI_STATUS s = mOriginal.Set32(t, v);
  Record(PcdSpySet32, t, v, s);
  return s;
}
EFI_STATUS EFIAPI Set64(UINTN t, uint64_t v) {
  const EFI_STATUS s = mOriginal.Set64(t, v);
  Record(PcdSpySet64, t, v, s);
  return s;
}
EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) {
  const EFI_STATUS s = mOriginal.SetBool(t, v);
  Record(PcdSpySetBool, t, v, s);
  return s;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PcdSpyEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  if (systemTable == nullptr || systemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = systemTable->BootServices;
  void *interface = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&kPcdProtocolGuid, nullptr, &interface);
  if (EfiError(status) || interface == nullptr) return EFI_NOT_FOUND;
  auto *pcd = static_cast<PCD_PROTOCOL *>(interface);
  EFI_HANDLE handle = nullptr;
  status = bs->InstallProtocolInterface(&handle, &kPcdSpyLogGuid, EFI_NATIVE_INTERFACE, &mLog);
  if (EfiError(status)) return status;
  mOriginal = *pcd;
  pcd->Get8 = Get8;
  pcd->Get16 = Get16;
  pcd->Get32 = Get32;
  pcd->Set8 = Set8;
  pcd->Set16 = Set16;
  pcd->Set32 = Set32;
  pcd->Set64 = Set64;
  pcd->SetBool = SetBool;
  return EFI_SUCCESS;
}
