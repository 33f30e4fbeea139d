// GPIO lock handling. Lock registers ignore writes through the PCR window;
// they change only by a private-configuration write message sent through the
// sideband bridge (P2SB), whose message registers sit in its PCI
// configuration space. The bridge is shared by the whole platform; the busy
// bit is honoured, not claimed.
#include "chipset/gpio_lock.h"

#include "chipset/gpio_regs.h"
#include "chipset/mmio_map.h"
#include "chipset/pch_regs.h"
#include "platform/hw_io.h"

using namespace PchRegs;

namespace {

// A bridge register as the lock service reaches it now (mmio_map.h).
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

// One sideband message to register offset of endpoint pid. For a write
// opcode *data is sent; for a read opcode *data receives the register.
// *response gets the completion status, or 4 when none was obtained.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for an opcode not accepted or a
// null pointer (nothing touched); EFI_DEVICE_ERROR when the bridge does not
// answer (nothing written) or completes with status 1 or 3; EFI_TIMEOUT when
// the bridge stays busy before the start (nothing written) or after it;
// EFI_NO_RESPONSE for completion status 2.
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

// Lock register := (lock register & andMask) | orValue, read through the PCR
// window and written by sideband message; not read back. Returns the
// message's status; EFI_UNSUPPORTED for a kind other than the two lock kinds
// or a group without that register; EFI_INVALID_PARAMETER for an invalid
// group/dword pair (a message built from it would reach another group's
// lock register). Refusals touch nothing.
EFI_STATUS GpioUpdateLockRegister(GpioRegisterKind kind, uint32_t groupId, uint32_t dwordIndex,
                                  uint32_t andMask, uint32_t orValue) {
  uint8_t entry = 0;
  switch (kind) {
    case PadConfigLock:
      entry = GpioRegs::kEntryPadConfigLock;
      break;
    case PadConfigLockTx:
      entry = GpioRegs::kEntryPadConfigLockTx;
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t row = groupId & GpioRegs::kPadGroupMask;
  const uint16_t offset = GpioGroupTable[row][entry];
  if (offset == GpioRegs::kNoRegister) {
    return EFI_UNSUPPORTED;
  }
  uint32_t current = 0;
  if (GpioReadGroupRegister(kind, groupId, dwordIndex, &current) != EFI_SUCCESS) {
    current = 0;
  }
  uint32_t value = (current & andMask) | orValue;
  uint8_t response = 0;
  const uint8_t pid = static_cast<uint8_t>(GpioGroupTable[row][GpioRegs::kEntryPid]);
  return SidebandExecute(pid, offset + dwordIndex * 8, kSbPcrWrite, 0, 0, &value, &response);
}

// The wrappers return EFI_INVALID_PARAMETER for an invalid group/dword pair,
// touching nothing, else the status of GpioUpdateLockRegister.
EFI_STATUS GpioUnlockPadConfig(uint32_t groupId, uint32_t dwordIndex, uint32_t padMask) {
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioUpdateLockRegister(PadConfigLock, groupId, dwordIndex, ~padMask, 0);
}

EFI_STATUS GpioLockPadConfig(uint32_t groupId, uint32_t dwordIndex, uint32_t padMask) {
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioUpdateLockRegister(PadConfigLock, groupId, dwordIndex, 0xFFFFFFFF, padMask);
}

EFI_STATUS GpioLockPadOutput(uint32_t groupId, uint32_t dwordIndex, uint32_t padMask) {
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioUpdateLockRegister(PadConfigLockTx, groupId, dwordIndex, 0xFFFFFFFF, padMask);
}
