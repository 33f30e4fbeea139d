// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO groups: which group/dword pairs exist and the reads of their bit
// registers, shared by the pad service and the lock handling. Every read
// goes through the PCR window as mapped now (mmio_map.h).
#pragma once

#include "chipset/gpio_regs.h"
#include "uefi/efi_base.h"

bool GpioGroupDwordIsValid(uint32_t groupId, uint32_t dwordIndex);

[[nodiscard]] EFI_STATUS GpioReadGroupRegister(GpioRegisterKind kind, uint32_t groupId,
                                               uint32_t dwordIndex, uint32_t *value);

// The address at which a register at offset of the group in table row is
// reached now: its endpoint's PCR window, through the chipset's address map.
uint64_t GpioGroupRegisterAddress(uint32_t row, uint32_t offset);
