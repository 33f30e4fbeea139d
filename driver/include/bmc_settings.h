// SPDX-License-Identifier: BSD-2-Clause-Patent
// BmcSettingsProtocol: what setup code uses to read the BMC identity and the
// BMC-related bytes of "ServerSetup".
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kBmcSettingsProtocolGuid = {
    0xB32CC448, 0xD76A, 0x416D, {0x8C, 0x9A, 0x35, 0xD5, 0x8C, 0x07, 0xB8, 0x5E}};

struct BmcInfo {
  uint8_t DeviceId;
  uint8_t DeviceRevision;
  uint8_t FirmwareMajorRevision;
  uint8_t FirmwareMinorRevision;
  uint8_t IpmiVersion;
  uint8_t InterfaceType;
  uint8_t Reserved0[2];
  uint32_t BmcStatus;
};
static_assert(sizeof(BmcInfo) == 12, "BmcInfo layout");
static_assert(offsetof(BmcInfo, InterfaceType) == 5, "BmcInfo layout");
static_assert(offsetof(BmcInfo, BmcStatus) == 8, "BmcInfo layout");

// In the record each group is switch, option, value; in the variable it is
// switch, value, option.
struct BmcSettings {
  uint8_t BmcSupport;
  uint8_t Group1Enable;
  uint8_t Group1Option;
  uint8_t Group1Value;
  uint8_t Group2Enable;
  uint8_t Group2Option;
  uint8_t Group2Value;
};
static_assert(sizeof(BmcSettings) == 7, "BmcSettings is seven bytes");

typedef EFI_STATUS(EFIAPI *BMC_GET_INFO)(BmcInfo *Info);
typedef EFI_STATUS(EFIAPI *BMC_GET_SETTINGS)(BmcSettings *Settings);
typedef EFI_STATUS(EFIAPI *BMC_SET_SETTINGS)(BmcSettings *Settings);

struct BmcSettingsProtocol {
  uint64_t Reserved0;  // always 0
  BMC_GET_INFO GetBmcInfo;
  BMC_GET_SETTINGS GetBmcSettings;
  BMC_SET_SETTINGS SetBmcSettings;
};
static_assert(sizeof(BmcSettingsProtocol) == 32, "BmcSettingsProtocol is four 64-bit members");
static_assert(offsetof(BmcSettingsProtocol, GetBmcInfo) == 8, "BmcSettingsProtocol layout");
static_assert(offsetof(BmcSettingsProtocol, GetBmcSettings) == 16, "BmcSettingsProtocol layout");
static_assert(offsetof(BmcSettingsProtocol, SetBmcSettings) == 24, "BmcSettingsProtocol layout");
