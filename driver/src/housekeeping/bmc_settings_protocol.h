// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operations of BmcSettingsProtocol.
#pragma once

#include "include/bmc_settings.h"

// The unit's module state is SettingsCrc: the CRC32 of the BmcSettings
// record that GetBmcSettings last returned, 0 at load. SetBmcSettings
// neither reads nor changes it: what it writes is decided by the variable's
// present contents.

// The unit's reset entry: SettingsCrc back to 0.
void ResetBmcSettingsState();

// All three operations are boot-time only: from ExitBootServices on each
// returns EFI_UNSUPPORTED before looking at its argument, and touches
// nothing.

// Fills *info from the BmcSelfTestLog and the IpmiInstance. The five Get
// Device ID fields are filled only when the log holds a valid response;
// InterfaceType and BmcStatus always.
// EFI_SUCCESS; EFI_INVALID_PARAMETER: null info;
// EFI_NOT_READY: there is no IpmiInstance; *info untouched.
// Otherwise the failure of locating the log (EFI_NOT_FOUND also for a null
// interface); *info untouched.
[[nodiscard]] EFI_STATUS EFIAPI GetBmcInfo(BmcInfo *info);

// Copies the seven BMC bytes of "ServerSetup" into *settings and keeps their
// CRC32 in SettingsCrc.
// EFI_SUCCESS; EFI_INVALID_PARAMETER: null settings;
// EFI_BAD_BUFFER_SIZE: the variable is too short to hold the seven bytes;
//   *settings untouched.
// Otherwise the failure of GetVariable (*settings untouched) or of
// CalculateCrc32 (*settings filled, SettingsCrc unchanged).
[[nodiscard]] EFI_STATUS EFIAPI GetBmcSettings(BmcSettings *settings);

// Writes the seven bytes into "ServerSetup" when the variable, read now,
// holds other values in any of them; every other byte, the attributes and
// the size of the variable stay as read.
// EFI_SUCCESS: written, or the variable already holds the record and
//   nothing is written.
// EFI_INVALID_PARAMETER: null settings or a field outside its values; nothing read or written.
// EFI_BAD_BUFFER_SIZE: the variable as read is too short to hold the seven
//   bytes; nothing written.
// EFI_DEVICE_ERROR: GetVariable reported no attributes, with which the
//   write-back would delete the variable; nothing written.
// Otherwise the failure of GetVariable or SetVariable.
[[nodiscard]] EFI_STATUS EFIAPI SetBmcSettings(BmcSettings *settings);
