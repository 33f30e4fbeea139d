// SPDX-License-Identifier: BSD-2-Clause-Patent
// The sideband bridge (P2SB): one message at a time to a private
// configuration register of a sideband endpoint, through the message
// registers in the bridge's PCI configuration space. The bridge is shared by
// the whole platform; the busy bit is honoured, not claimed.
#include "chipset/sideband.h"

#include "chipset/mmio_map.h"
#include "chipset/pch_regs.h"
#include "uefi/hw_io.h"

using namespace PchRegs;

namespace {

// A bridge register as it is reached now (mmio_map.h).
uint64_t P2sbRegister(uint32_t reg) {
  return ChipsetMmioAddress(PciConfigAddress(0, kBridgeDevice, kP2sbFunction, reg));
}

bool IsReadOpcode(uint32_t opcode) {
  switch (opcode) {
    case kSbMemoryRead:
    case kSbIoRead:
    case kSbPcrRead:
      return true;
    default:
      return false;
  }
}

bool IsWriteOpcode(uint32_t opcode) {
  switch (opcode) {
    case kSbMemoryWrite:
    case kSbIoWrite:
    case kSbPcrWrite:
    case kSbPcrWriteAlt:
      return true;
    default:
      return false;
  }
}

// Reads the status register until the busy bit is clear, at most
// kP2sbBusyPollLimit reads while it is set. Returns false when it stayed set.
bool WaitNotBusy(uint16_t *status) {
  const uint64_t statusRegister = P2sbRegister(kP2sbStatusControl);
  for (uint32_t reads = 0; reads < kP2sbBusyPollLimit; ++reads) {
    *status = MmioRead16(statusRegister);
    if ((*status & kP2sbBusy) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS SidebandExecute(uint8_t pid, uint32_t offset, uint32_t opcode, uint8_t posted,
                           uint8_t fid, uint32_t *data, uint8_t *response) {
  const bool read = IsReadOpcode(opcode);
  if ((!read && !IsWriteOpcode(opcode)) || data == nullptr || response == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MmioRead16(P2sbRegister(kP2sbVendorId)) == kP2sbAbsentVendorId) {
    return EFI_DEVICE_ERROR;
  }
  uint16_t status = 0;
  if (!WaitNotBusy(&status)) {
    return EFI_TIMEOUT;
  }
  *response = kP2sbNoCompletion;

  MmioWrite32(P2sbRegister(kP2sbMessageAddress),
              (static_cast<uint32_t>(pid) << 24) | (offset & 0xFFFF));
  MmioWrite32(P2sbRegister(kP2sbExtendedAddress), offset >> 16);
  status = MmioRead16(P2sbRegister(kP2sbStatusControl));
  status = static_cast<uint16_t>((opcode << kP2sbOpcodeShift) |
                                 ((posted != 0 ? 1u : 0u) << kP2sbPostedShift) |
                                 (status & kP2sbKeepMask));
  MmioWrite16(P2sbRegister(kP2sbStatusControl), status);
  MmioWrite16(P2sbRegister(kP2sbRouting), static_cast<uint16_t>(kP2sbByteEnablesAll | fid));
  MmioWrite32(P2sbRegister(kP2sbMessageData), read ? 0 : *data);
  status = MmioRead16(P2sbRegister(kP2sbStatusControl));
  status = static_cast<uint16_t>(status | kP2sbBusy);
  MmioWrite16(P2sbRegister(kP2sbStatusControl), status);

  if (!WaitNotBusy(&status)) {
    return EFI_TIMEOUT;
  }
  const uint32_t completion = (status >> kP2sbCompletionShift) & kP2sbCompletionMask;
  *response = static_cast<uint8_t>(completion);
  if (completion == kP2sbCompletionNoResponse) {
    return EFI_NO_RESPONSE;
  }
  if (completion != kP2sbCompletionSuccess) {
    return EFI_DEVICE_ERROR;
  }
  if (read) {
    *data = MmioRead32(P2sbRegister(kP2sbMessageData));
  }
  return EFI_SUCCESS;
}
