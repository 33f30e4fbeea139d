// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/pcd_settings.h"

#include "base/driver_globals.h"
#include "board_profile.h"
#include "uefi/protocols/pcd.h"

namespace {

// The token space's walk ends here even if a PCD service never answers
// EFI_NOT_FOUND: the driver's space holds two values.
constexpr uint32_t kTokenWalkLimit = 64;

EFI_PCD_PROTOCOL *LocatePiPcd() {
  EFI_PCD_PROTOCOL *pcd = nullptr;
  if (EfiError(
          gBS->LocateProtocol(&kPiPcdProtocolGuid, nullptr, reinterpret_cast<void **>(&pcd)))) {
    return nullptr;
  }
  return pcd;
}

// Whether the platform's PCD database holds the value, with this size. Asked
// before any get or set: a PCD service may assert on a token it does not
// know, and a release build then reads or writes some other value. The walk
// over the space is the one question every PCD service answers for a token
// it lacks (EFI_NOT_FOUND); a service that does not allow the walk
// (EFI_UNSUPPORTED) leaves the value treated as absent.
bool TokenSpaceHolds(EFI_PCD_PROTOCOL *pcd, UINTN token, UINTN size) {
  if (pcd == nullptr || pcd->GetNextToken == nullptr || pcd->GetSize == nullptr) return false;
  UINTN next = 0;
  for (uint32_t step = 0; step < kTokenWalkLimit; ++step) {
    if (EfiError(pcd->GetNextToken(&kIpmiPcdTokenSpaceGuid, &next)) || next == 0) return false;
    if (next == token) return pcd->GetSize(&kIpmiPcdTokenSpaceGuid, token) == size;
  }
  return false;
}

}  // namespace

void PcdPublishInterfaceType(uint8_t interfaceType) {
  if (kBoard.Policy.PcdTokenSpace) {
    EFI_PCD_PROTOCOL *pcd = LocatePiPcd();
    if (!TokenSpaceHolds(pcd, kIpmiPcdInterfaceType, sizeof(uint8_t)) || pcd->Set8 == nullptr) {
      return;
    }
    (void)pcd->Set8(&kIpmiPcdTokenSpaceGuid, kIpmiPcdInterfaceType, interfaceType);
    return;
  }
  // Token 21 of the board's database. A platform without the PCD protocol
  // simply does not learn it.
  PCD_PROTOCOL *pcd = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPcdProtocolGuid, nullptr, reinterpret_cast<void **>(&pcd))) ||
      pcd == nullptr || pcd->Set8 == nullptr) {
    return;
  }
  (void)pcd->Set8(kPcdTokenIpmiInterfaceType, interfaceType);
}

uint16_t PcdUsbBulkTimeoutMs() {
  if (kBoard.Policy.PcdTokenSpace) {
    EFI_PCD_PROTOCOL *pcd = LocatePiPcd();
    uint16_t ms = 0;
    if (TokenSpaceHolds(pcd, kIpmiPcdUsbBulkTimeoutMs, sizeof(uint16_t)) && pcd->Get16 != nullptr) {
      ms = pcd->Get16(&kIpmiPcdTokenSpaceGuid, kIpmiPcdUsbBulkTimeoutMs);
    }
    return ms != 0 ? ms : kUsbBulkTimeoutDefaultMs;
  }
  // Token 20 of the board's database. Without the PCD protocol the value is
  // 0, with which a USB I/O bulk transfer waits until it completes.
  void *pcd = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPcdProtocolGuid, nullptr, &pcd)) || pcd == nullptr) return 0;
  return static_cast<PCD_PROTOCOL *>(pcd)->Get16(kPcdTokenUsbBulkTimeout);
}
