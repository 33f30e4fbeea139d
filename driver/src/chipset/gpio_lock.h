// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO pad lock handling: lock registers are read through the PCR window but
// written only by sideband messages through the P2SB bridge.
#pragma once

#include "chipset/gpio_regs.h"
#include "uefi/efi_base.h"

[[nodiscard]] EFI_STATUS GpioUpdateLockRegister(GpioRegisterKind kind, uint32_t groupId,
                                                uint32_t dwordIndex, uint32_t andMask,
                                                uint32_t orValue);
[[nodiscard]] EFI_STATUS GpioUnlockPadConfig(uint32_t groupId, uint32_t dwordIndex,
                                             uint32_t padMask);
[[nodiscard]] EFI_STATUS GpioLockPadConfig(uint32_t groupId, uint32_t dwordIndex, uint32_t padMask);
[[nodiscard]] EFI_STATUS GpioLockPadOutput(uint32_t groupId, uint32_t dwordIndex, uint32_t padMask);
