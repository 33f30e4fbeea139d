// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUIDs of protocols the driver only waits for, and of event groups.
#pragma once

#include "uefi/efi_base.h"

// Architectural protocols: their presence is all that matters here.
inline constexpr EFI_GUID kRealTimeClockArchProtocolGuid = {
    0x27CFAC87, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kResetArchProtocolGuid = {
    0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// The three the dependency expression of the firmware file waits for
// (tools/fv/make_ffs.py takes them from here): the variable services
// (GetVariable, and SetVariable), and the metronome behind Stall.
constexpr EFI_GUID kVariableArchProtocolGuid = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kVariableWriteArchProtocolGuid = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
constexpr EFI_GUID kMetronomeArchProtocolGuid = {
    0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// Event groups.
inline constexpr EFI_GUID kEventGroupExitBootServicesGuid = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
inline constexpr EFI_GUID kEventGroupVirtualAddressChangeGuid = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};
inline constexpr EFI_GUID kEventGroupEndOfDxeGuid = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
// Signalled by the boot manager just before it starts a boot option.
inline constexpr EFI_GUID kEventGroupReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
// The ACPI 2.0 table GUID, used as an event group: signalled whenever that
// configuration table is installed.
inline constexpr EFI_GUID kAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// The vendor GUID of the UEFI global variables (BootOrder, Boot####,
// BootNext, OsIndications, OsIndicationsSupported).
inline constexpr EFI_GUID kEfiGlobalVariableVendorGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// OsIndications / OsIndicationsSupported bit 0: stop in the firmware's
// user interface at the next boot.
constexpr uint64_t EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001ull;

// Caller identifier of the driver's status-code reports.
inline constexpr EFI_GUID kIpmiDxeCallerIdGuid = {
    0x6372357A, 0x06D7, 0x43EF, {0xB5, 0x5C, 0x19, 0x64, 0xF3, 0xDD, 0x69, 0x16}};
