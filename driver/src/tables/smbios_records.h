// SPDX-License-Identifier: BSD-2-Clause-Patent
// SMBIOS types 38, 45 and 42 describing the BMC; the notification also
// starts the firmware version report. The records the driver adds take
// handles it picks from 0xFEFE downwards, clear of the low handles that a
// platform installing a prebuilt table claims for its own records.
#pragma once

#include "uefi/efi_base.h"
#include "uefi/protocols/smbios.h"

struct BmcSelfTestLog;

void EFIAPI SmbiosNotify(EFI_EVENT event, void *context);

// The unit's reset entry: the log not located yet (SelfTestLogStatus
// EFI_NOT_FOUND), no record left to settle.
void ResetSmbiosRecordsState();

// Finds the first type 38 record (adding an empty one when there is none),
// fills it in place and runs the record hooks on it.
//   EFI_SUCCESS            *handle holds the type 38 handle
//   EFI_INVALID_PARAMETER  smbios or handle is null
//   EFI_NOT_READY          no IpmiInstance
//   other                  the failing lookup or Add, or the failing hook
//                          result (the Base Address is then cleared)
[[nodiscard]] EFI_STATUS UpdateIpmiDeviceRecord(EFI_SMBIOS_PROTOCOL *smbios,
                                                const BmcSelfTestLog *log,
                                                EFI_SMBIOS_HANDLE *handle);

// Adds the type 45 "BMC Firmware" record pointing at the type 38 handle.
// Returns the status of Add, EFI_OUT_OF_RESOURCES without memory, or
// EFI_INVALID_PARAMETER for a null smbios.
[[nodiscard]] EFI_STATUS AddFirmwareInventoryRecord(EFI_SMBIOS_PROTOCOL *smbios,
                                                    const BmcSelfTestLog *log,
                                                    EFI_SMBIOS_HANDLE type38Handle);

// Adds the type 42 record. Returns the status of Add, EFI_OUT_OF_RESOURCES
// without memory, EFI_INVALID_PARAMETER for a null smbios or EFI_NOT_READY
// without an IpmiInstance.
[[nodiscard]] EFI_STATUS AddHostInterfaceRecord(EFI_SMBIOS_PROTOCOL *smbios);
