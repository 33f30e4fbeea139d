// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO pad service: programs, reads and drives PCH GPIO pads through the
// private configuration (PCR) window, as mapped now (mmio_map.h).
#pragma once

#include "board/gpio_pad_config.h"
#include "chipset/gpio_group.h"
#include "uefi/efi_base.h"

// Pad-level operations.
[[nodiscard]] EFI_STATUS GpioConfigurePad(GpioPad pad, const GpioPadConfig *config);
[[nodiscard]] EFI_STATUS GpioReadPadInput(GpioPad pad, uint32_t *value);
[[nodiscard]] EFI_STATUS GpioDrivePadOutput(GpioPad pad, uint32_t value);
[[nodiscard]] EFI_STATUS GpioGetPadOwner(GpioPad pad, uint32_t *owner);
bool GpioPadIsHostOwned(GpioPad pad);
bool GpioPadIsValid(GpioPad pad);

// Group-level writes (the reads are in gpio_group.h); they bridge the locks.
[[nodiscard]] EFI_STATUS GpioUpdateGroupRegister(GpioRegisterKind kind, uint32_t groupId,
                                                 uint32_t dwordIndex, uint32_t andMask,
                                                 uint32_t orValue);
void GpioWritePadConfigDword(GpioPad pad, uint8_t dword, uint32_t andMask, uint32_t orValue);
[[nodiscard]] EFI_STATUS GpioBuildPadConfig(GpioPad pad, const GpioPadConfig *config,
                                            uint32_t value[4], uint32_t mask[4]);
