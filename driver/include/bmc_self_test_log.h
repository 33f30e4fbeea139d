// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BmcSelfTestLog protocol interface: the 112-byte record of what the
// self-test found, installed as the protocol's interface.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kBmcSelfTestLogProtocolGuid = {
    0x9FE6A332, 0x1A1F, 0x43E3, {0xBD, 0x25, 0xF7, 0x89, 0x1C, 0x6F, 0xC7, 0x4A}};

constexpr uint32_t kSelfTestLogMaxCodes = 20;

struct BmcSelfTestLog {
  uint32_t SelfTestCodesCount;
  uint32_t SelfTestCodes[kSelfTestLogMaxCodes];
  uint8_t Reserved0[4];
  uint8_t DeviceIdValid;
  // Completion code, then the 15 data bytes of Get Device ID.
  uint8_t DeviceIdResponse[16];
  uint8_t Reserved1[3];
  uint32_t BmcStatus;
};
static_assert(sizeof(BmcSelfTestLog) == 112, "BmcSelfTestLog is 112 bytes");
static_assert(offsetof(BmcSelfTestLog, SelfTestCodes) == 4, "BmcSelfTestLog layout");
static_assert(offsetof(BmcSelfTestLog, Reserved0) == 84, "BmcSelfTestLog layout");
static_assert(offsetof(BmcSelfTestLog, DeviceIdValid) == 88, "BmcSelfTestLog layout");
static_assert(offsetof(BmcSelfTestLog, DeviceIdResponse) == 89, "BmcSelfTestLog layout");
static_assert(offsetof(BmcSelfTestLog, Reserved1) == 105, "BmcSelfTestLog layout");
static_assert(offsetof(BmcSelfTestLog, BmcStatus) == 108, "BmcSelfTestLog layout");
