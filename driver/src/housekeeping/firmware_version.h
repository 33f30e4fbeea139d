// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system firmware version report: the BIOS Version string of the SMBIOS
// type 0 record stored in the BMC as System Info parameter 1, followed by
// the strings that platform hooks supply.
#pragma once

#include "uefi/efi_base.h"
#include "uefi/protocols/smbios.h"

// System Info string encodings.
constexpr uint32_t kSystemInfoEncodingAscii = 0;  // ASCII / Latin-1
constexpr uint32_t kSystemInfoEncodingUtf8 = 1;
constexpr uint32_t kSystemInfoEncodingUcs2 = 2;  // 16-bit units, little-endian on the wire

constexpr uint8_t kSystemInfoParameterSetInProgress = 0;
constexpr uint8_t kSystemInfoParameterFirmwareVersion = 1;

// Sends the BIOS Version of the first type 0 record, then the hook strings.
//   EFI_NOT_FOUND          no type 0 record, no version string number, or a
//                          number beyond the string set
//   EFI_INVALID_PARAMETER  smbios is null, or the version length is refused
//   other                  as SendSystemInfoString; with hooks, the status
//                          of the last hook or of the send that followed it
[[nodiscard]] EFI_STATUS ReportFirmwareVersion(EFI_SMBIOS_PROTOCOL *smbios);

// Stores a string in the BMC with Set System Info Parameters, in blocks of
// 14 (block 0) and 16 string bytes, each after the BMC reports no set in
// progress. A BMC that answers the Set In Progress poll with completion
// code 0x80 (parameter not supported) keeps no such flag: the block goes
// out at once.
//   EFI_SUCCESS            every block accepted
//   EFI_INVALID_PARAMETER  null string, encoding above 2, or a length outside
//                          3..255 bytes (encodings 0, 1) or 2..127 units
//                          (encoding 2); nothing is sent
//   EFI_NOT_READY          no IpmiInstance; nothing is sent
//   EFI_TIMEOUT            11 polls all reported a set in progress
//   EFI_DEVICE_ERROR       any other poll answer without parameter data or
//                          with a non-zero completion code, or a block
//                          refused or lost
//   other                  the transport's failure of a poll
[[nodiscard]] EFI_STATUS SendSystemInfoString(const void *string, uint8_t parameterSelector,
                                              uint32_t encoding);
