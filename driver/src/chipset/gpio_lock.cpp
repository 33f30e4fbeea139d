// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO lock handling. Lock registers ignore writes through the PCR window;
// they change only by a private-configuration write message sent through the
// sideband bridge (sideband.cpp).
#include "chipset/gpio_lock.h"

#include "chipset/gpio_group.h"
#include "chipset/gpio_regs.h"
#include "chipset/pch_regs.h"
#include "chipset/sideband.h"

using namespace PchRegs;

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
