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

/**
  Fills the BMC identity from the BmcSelfTestLog and the selected interface.

  @param[in, out] Info  DeviceId to IpmiVersion are filled only when the log holds a valid
                        Get Device ID response, else left as they were; InterfaceType and
                        BmcStatus always.

  @retval EFI_SUCCESS            Filled.
  @retval EFI_INVALID_PARAMETER  Info is null.
  @retval EFI_NOT_READY          The driver has no instance; Info untouched.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 Locating the log failed (EFI_NOT_FOUND also for a null
                                 interface); Info untouched.
**/
typedef EFI_STATUS(EFIAPI *BMC_GET_INFO)(BmcInfo *Info);

/**
  Reads the seven BMC bytes of "ServerSetup" into the record.

  @param[out] Settings  Receives the seven bytes.

  @retval EFI_SUCCESS            Filled.
  @retval EFI_INVALID_PARAMETER  Settings is null.
  @retval EFI_BAD_BUFFER_SIZE    The variable is too short to hold the seven bytes; Settings
                                 untouched.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 GetVariable failed (Settings untouched), or CalculateCrc32
                                 failed (Settings filled).
**/
typedef EFI_STATUS(EFIAPI *BMC_GET_SETTINGS)(BmcSettings *Settings);

/**
  Writes the seven bytes into "ServerSetup" when the variable, read now, holds
  other values in any of them; its other bytes, attributes and size stay as read.

  @param[in] Settings  BmcSupport and the Enable bytes 0 or 1, the Option bytes 0 to 3, the
                       Value bytes 1 to 30.

  @retval EFI_SUCCESS            Written, or the variable already holds the record (no write).
  @retval EFI_INVALID_PARAMETER  Settings is null or a byte is outside its values; nothing read
                                 or written.
  @retval EFI_BAD_BUFFER_SIZE    The variable is too short to hold the seven bytes; no write.
  @retval EFI_DEVICE_ERROR       GetVariable reported no attributes, with which the write-back
                                 would delete the variable; no write.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 GetVariable or SetVariable failed.
**/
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
