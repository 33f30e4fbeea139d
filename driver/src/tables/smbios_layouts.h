// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte layouts of the SMBIOS structures this driver builds or fills in:
// type 38 (IPMI Device Information), type 45 (Firmware Inventory
// Information) and type 42 (Management Controller Host Interface).
#pragma once

#include "uefi/protocols/smbios.h"

#pragma pack(push, 1)

struct SmbiosType38 {
  EFI_SMBIOS_TABLE_HEADER Header;
  uint8_t InterfaceType;
  uint8_t IpmiSpecificationRevision;  // BCD: major digit high nibble, minor digit low nibble
  uint8_t I2cTargetAddress;
  uint8_t NvStorageDeviceAddress;
  uint64_t BaseAddress;  // bit 0 set: I/O space
  uint8_t BaseAddressModifier;
  uint8_t InterruptNumber;
};
static_assert(sizeof(SmbiosType38) == 0x12, "type 38 formatted area is 18 bytes");
static_assert(offsetof(SmbiosType38, Header) == 0x00, "type 38 layout");
static_assert(offsetof(SmbiosType38, InterfaceType) == 0x04, "type 38 layout");
static_assert(offsetof(SmbiosType38, IpmiSpecificationRevision) == 0x05, "type 38 layout");
static_assert(offsetof(SmbiosType38, I2cTargetAddress) == 0x06, "type 38 layout");
static_assert(offsetof(SmbiosType38, NvStorageDeviceAddress) == 0x07, "type 38 layout");
static_assert(offsetof(SmbiosType38, BaseAddress) == 0x08, "type 38 layout");
static_assert(offsetof(SmbiosType38, BaseAddressModifier) == 0x10, "type 38 layout");
static_assert(offsetof(SmbiosType38, InterruptNumber) == 0x11, "type 38 layout");

// Type 38 Interface Type values.
constexpr uint8_t kSmbiosIpmiInterfaceUnknown = 0x00;
constexpr uint8_t kSmbiosIpmiInterfaceKcs = 0x01;
constexpr uint8_t kSmbiosIpmiInterfaceBt = 0x03;
constexpr uint8_t kSmbiosIpmiInterfaceSsif = 0x04;

struct SmbiosType45 {
  EFI_SMBIOS_TABLE_HEADER Header;
  uint8_t FirmwareComponentName;  // string numbers, 0 for none
  uint8_t FirmwareVersion;
  uint8_t VersionFormat;
  uint8_t FirmwareId;
  uint8_t FirmwareIdFormat;
  uint8_t ReleaseDate;
  uint8_t Manufacturer;
  uint8_t LowestSupportedFirmwareVersion;
  uint64_t ImageSize;  // all ones: size not given
  uint16_t Characteristics;
  uint8_t State;
  uint8_t NumberOfAssociatedComponents;
  EFI_SMBIOS_HANDLE AssociatedComponentHandle;  // the one component of this driver's record
};
static_assert(sizeof(SmbiosType45) == 0x1A, "type 45 with one component is 26 bytes");
static_assert(offsetof(SmbiosType45, Header) == 0x00, "type 45 layout");
static_assert(offsetof(SmbiosType45, FirmwareComponentName) == 0x04, "type 45 layout");
static_assert(offsetof(SmbiosType45, FirmwareVersion) == 0x05, "type 45 layout");
static_assert(offsetof(SmbiosType45, VersionFormat) == 0x06, "type 45 layout");
static_assert(offsetof(SmbiosType45, FirmwareId) == 0x07, "type 45 layout");
static_assert(offsetof(SmbiosType45, FirmwareIdFormat) == 0x08, "type 45 layout");
static_assert(offsetof(SmbiosType45, ReleaseDate) == 0x09, "type 45 layout");
static_assert(offsetof(SmbiosType45, Manufacturer) == 0x0A, "type 45 layout");
static_assert(offsetof(SmbiosType45, LowestSupportedFirmwareVersion) == 0x0B, "type 45 layout");
static_assert(offsetof(SmbiosType45, ImageSize) == 0x0C, "type 45 layout");
static_assert(offsetof(SmbiosType45, Characteristics) == 0x14, "type 45 layout");
static_assert(offsetof(SmbiosType45, State) == 0x16, "type 45 layout");
static_assert(offsetof(SmbiosType45, NumberOfAssociatedComponents) == 0x17, "type 45 layout");
static_assert(offsetof(SmbiosType45, AssociatedComponentHandle) == 0x18, "type 45 layout");

constexpr uint8_t kSmbiosVersionFormatMajorMinor = 0x01;
constexpr uint16_t kSmbiosFirmwareCharacteristicUpdatable = 0x0001;
constexpr uint8_t kSmbiosFirmwareStateEnabled = 0x04;

// Type 42 with 4 bytes of interface data and one protocol record of 4 bytes.
struct SmbiosType42 {
  EFI_SMBIOS_TABLE_HEADER Header;
  uint8_t InterfaceType;
  uint8_t InterfaceTypeSpecificDataLength;
  uint8_t InterfaceTypeSpecificData[4];
  uint8_t NumberOfProtocolRecords;
  uint8_t ProtocolType;
  uint8_t ProtocolTypeSpecificDataLength;
  uint8_t ProtocolTypeSpecificData[4];
};
static_assert(sizeof(SmbiosType42) == 0x11, "type 42 formatted area is 17 bytes");
static_assert(offsetof(SmbiosType42, Header) == 0x00, "type 42 layout");
static_assert(offsetof(SmbiosType42, InterfaceType) == 0x04, "type 42 layout");
static_assert(offsetof(SmbiosType42, InterfaceTypeSpecificDataLength) == 0x05, "type 42 layout");
static_assert(offsetof(SmbiosType42, InterfaceTypeSpecificData) == 0x06, "type 42 layout");
static_assert(offsetof(SmbiosType42, NumberOfProtocolRecords) == 0x0A, "type 42 layout");
static_assert(offsetof(SmbiosType42, ProtocolType) == 0x0B, "type 42 layout");
static_assert(offsetof(SmbiosType42, ProtocolTypeSpecificDataLength) == 0x0C, "type 42 layout");
static_assert(offsetof(SmbiosType42, ProtocolTypeSpecificData) == 0x0D, "type 42 layout");

constexpr uint8_t kSmbiosHostInterfaceKcs = 0x02;
constexpr uint8_t kSmbiosHostInterfaceOem = 0xF0;
constexpr uint8_t kSmbiosHostProtocolIpmi = 0x02;

#pragma pack(pop)
