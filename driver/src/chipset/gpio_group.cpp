// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO groups: the group table looked up by group identifier, and reads of
// the per-group bit registers.
#include "chipset/gpio_group.h"

#include "chipset/gpio_regs.h"
#include "chipset/mmio_map.h"
#include "chipset/pch_regs.h"
#include "uefi/hw_io.h"

using namespace GpioRegs;

uint64_t GpioGroupRegisterAddress(uint32_t row, uint32_t offset) {
  const uint8_t pid = static_cast<uint8_t>(GpioGroupTable[row][kEntryPid]);
  return ChipsetMmioAddress(PchRegs::PcrAddress(pid, offset));
}

bool GpioGroupDwordIsValid(uint32_t groupId, uint32_t dwordIndex) {
  if (groupId < kGroupIdBase || groupId >= kGroupIdBase + kGroupCount) {
    return false;
  }
  const uint32_t padCount = GpioGroupTable[groupId - kGroupIdBase][kEntryPadCount];
  return padCount != 0 && dwordIndex <= ((padCount - 1) >> kPadDwordShift);
}

// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for an invalid group/dword pair
// or a null value; EFI_UNSUPPORTED for a kind outside the table or a
// register the group lacks. A refused read touches nothing.
EFI_STATUS GpioReadGroupRegister(GpioRegisterKind kind, uint32_t groupId, uint32_t dwordIndex,
                                 uint32_t *value) {
  if (static_cast<uint32_t>(kind) >= kRegisterKindCount) {
    return EFI_UNSUPPORTED;
  }
  // The row is taken from the low bits of the identifier; an unchecked pair
  // would index past the table or reach another group's registers.
  if (value == nullptr || !GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t row = groupId & kPadGroupMask;
  const GpioRegisterColumn column = kRegisterColumns[kind];
  const uint16_t offset = GpioGroupTable[row][column.Entry];
  if (offset == kNoRegister) {
    return EFI_UNSUPPORTED;
  }
  *value = MmioRead32(GpioGroupRegisterAddress(row, offset + dwordIndex * column.Stride));
  return EFI_SUCCESS;
}
