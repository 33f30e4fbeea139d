// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform setup variable "ServerSetup" and the fields this driver uses.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kServerSetupGuid = {
    0x01239999, 0xFC0E, 0x4B6E, {0x9E, 0x79, 0xD5, 0x4D, 0x5D, 0xB6, 0xCD, 0x20}};
constexpr const CHAR16 *kServerSetupName = u"ServerSetup";
constexpr uint32_t kServerSetupSize = 624;

namespace ServerSetup {
constexpr uint32_t BmcSupport = 0;
constexpr uint32_t WaitForBmc = 1;
constexpr uint32_t BmcInterfaceType = 22;
constexpr uint32_t Group1Enable = 543;
constexpr uint32_t Group1Value = 544;
constexpr uint32_t Group1Option = 545;
constexpr uint32_t Group2Enable = 546;
constexpr uint32_t Group2Value = 547;
constexpr uint32_t Group2Option = 548;
constexpr uint32_t SelFullPolicy = 551;
}  // namespace ServerSetup
