// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI SMBIOS protocol and the SMBIOS structure header, written from the
// public PI and SMBIOS specifications for this driver.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kSmbiosProtocolGuid = {
    0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};

// The SMBIOS tables as configuration tables (entry points of the 32-bit and
// of the 64-bit format). Installing one signals the event group of its GUID,
// so a driver learns from these groups that the table was published again.
inline constexpr EFI_GUID kSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

using EFI_SMBIOS_HANDLE = uint16_t;
using EFI_SMBIOS_TYPE = uint8_t;
using EFI_SMBIOS_STRING_NUMBER = UINTN;

// On input to Add: let the protocol assign a unique handle. On input to
// GetNext: start at the first record. GetNext also answers it at the end.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;
// A newly built record carries this handle until the protocol assigns one.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_UNASSIGNED = 0xFFFF;

// Structure types used by this driver.
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_IPMI_DEVICE_INFORMATION = 38;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_MANAGEMENT_CONTROLLER_HOST_INTERFACE = 42;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_FIRMWARE_INVENTORY_INFORMATION = 45;

// Every structure starts with this header; its string set follows the
// formatted area of Length bytes and ends in two zero bytes.
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  uint8_t Length;
  EFI_SMBIOS_HANDLE Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4, "EFI_SMBIOS_TABLE_HEADER is 4 bytes");
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Type) == 0, "EFI_SMBIOS_TABLE_HEADER layout");
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Length) == 1, "EFI_SMBIOS_TABLE_HEADER layout");
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Handle) == 2, "EFI_SMBIOS_TABLE_HEADER layout");

// Offset of the BIOS Version string number in the type 0 record.
constexpr uint8_t kSmbiosType0BiosVersionOffset = 0x05;

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL *This,
                                           EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     EFI_SMBIOS_STRING_NUMBER *StringNumber,
                                                     const CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL *This,
                                              EFI_SMBIOS_HANDLE SmbiosHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This,
                                                EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type,
                                                EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  uint8_t MajorVersion;
  uint8_t MinorVersion;
};
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 40, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, Add) == 0x00, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, UpdateString) == 0x08, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, Remove) == 0x10, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 0x18, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 0x20, "EFI_SMBIOS_PROTOCOL layout");
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 0x21, "EFI_SMBIOS_PROTOCOL layout");
