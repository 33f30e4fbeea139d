// SPDX-License-Identifier: BSD-2-Clause-Patent
// ACPI table layouts and the PI ACPI table and ACPI SDT protocols, written
// from the public ACPI and PI specifications for this driver. ACPI tables
// are byte-packed; every field offset is checked below.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
inline constexpr EFI_GUID kAcpiSdtProtocolGuid = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

// A table signature as the 32-bit little-endian value of its four characters.
constexpr uint32_t AcpiSignature(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kAcpiSignatureFadt = AcpiSignature('F', 'A', 'C', 'P');
constexpr uint32_t kAcpiSignatureDsdt = AcpiSignature('D', 'S', 'D', 'T');
constexpr uint32_t kAcpiSignatureXsdt = AcpiSignature('X', 'S', 'D', 'T');
constexpr uint32_t kAcpiSignatureSpmi = AcpiSignature('S', 'P', 'M', 'I');

#pragma pack(push, 1)

// The header every system description table starts with.
struct EFI_ACPI_DESCRIPTION_HEADER {
  uint32_t Signature;
  uint32_t Length;  // of the whole table, header included
  uint8_t Revision;
  uint8_t Checksum;  // makes the bytes of the whole table sum to 0
  uint8_t OemId[6];
  uint8_t OemTableId[8];
  uint32_t OemRevision;
  uint32_t CreatorId;
  uint32_t CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI table header is 36 bytes");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Signature) == 0, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "ACPI header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32, "ACPI header layout");

// Generic Address Structure.
struct EFI_ACPI_GENERIC_ADDRESS {
  uint8_t AddressSpaceId;
  uint8_t RegisterBitWidth;
  uint8_t RegisterBitOffset;
  uint8_t AccessSize;
  uint64_t Address;
};
static_assert(sizeof(EFI_ACPI_GENERIC_ADDRESS) == 12, "Generic Address Structure is 12 bytes");
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS, AddressSpaceId) == 0, "GAS layout");
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS, RegisterBitWidth) == 1, "GAS layout");
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS, RegisterBitOffset) == 2, "GAS layout");
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS, AccessSize) == 3, "GAS layout");
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS, Address) == 4, "GAS layout");

constexpr uint8_t kAcpiAddressSpaceSystemIo = 1;
constexpr uint8_t kAcpiAddressSpaceSmbus = 4;
constexpr uint8_t kAcpiAccessSizeByte = 1;

// Fixed ACPI Description Table (signature "FACP"), revision 6 layout. The
// driver reads only Dsdt and XDsdt; the simulated platform builds the rest.
struct EFI_ACPI_FADT {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  uint32_t FirmwareCtrl;
  uint32_t Dsdt;
  uint8_t Reserved0;
  uint8_t PreferredPmProfile;
  uint16_t SciInt;
  uint32_t SmiCmd;
  uint8_t AcpiEnable;
  uint8_t AcpiDisable;
  uint8_t S4BiosReq;
  uint8_t PstateCnt;
  uint32_t Pm1aEvtBlk;
  uint32_t Pm1bEvtBlk;
  uint32_t Pm1aCntBlk;
  uint32_t Pm1bCntBlk;
  uint32_t Pm2CntBlk;
  uint32_t PmTmrBlk;
  uint32_t Gpe0Blk;
  uint32_t Gpe1Blk;
  uint8_t Pm1EvtLen;
  uint8_t Pm1CntLen;
  uint8_t Pm2CntLen;
  uint8_t PmTmrLen;
  uint8_t Gpe0BlkLen;
  uint8_t Gpe1BlkLen;
  uint8_t Gpe1Base;
  uint8_t CstCnt;
  uint16_t PLvl2Lat;
  uint16_t PLvl3Lat;
  uint16_t FlushSize;
  uint16_t FlushStride;
  uint8_t DutyOffset;
  uint8_t DutyWidth;
  uint8_t DayAlrm;
  uint8_t MonAlrm;
  uint8_t Century;
  uint16_t IaPcBootArch;
  uint8_t Reserved1;
  uint32_t Flags;
  EFI_ACPI_GENERIC_ADDRESS ResetReg;
  uint8_t ResetValue;
  uint16_t ArmBootArch;
  uint8_t MinorVersion;
  uint64_t XFirmwareCtrl;
  uint64_t XDsdt;
  EFI_ACPI_GENERIC_ADDRESS XPm1aEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS XPm1bEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS XPm1aCntBlk;
  EFI_ACPI_GENERIC_ADDRESS XPm1bCntBlk;
  EFI_ACPI_GENERIC_ADDRESS XPm2CntBlk;
  EFI_ACPI_GENERIC_ADDRESS XPmTmrBlk;
  EFI_ACPI_GENERIC_ADDRESS XGpe0Blk;
  EFI_ACPI_GENERIC_ADDRESS XGpe1Blk;
  EFI_ACPI_GENERIC_ADDRESS SleepControlReg;
  EFI_ACPI_GENERIC_ADDRESS SleepStatusReg;
  uint64_t HypervisorVendorIdentity;
};
static_assert(sizeof(EFI_ACPI_FADT) == 276, "FADT revision 6 is 276 bytes");
static_assert(offsetof(EFI_ACPI_FADT, FirmwareCtrl) == 36, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Dsdt) == 40, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Reserved0) == 44, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PreferredPmProfile) == 45, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, SciInt) == 46, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, SmiCmd) == 48, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, AcpiEnable) == 52, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, AcpiDisable) == 53, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, S4BiosReq) == 54, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PstateCnt) == 55, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1aEvtBlk) == 56, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1bEvtBlk) == 60, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1aCntBlk) == 64, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1bCntBlk) == 68, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm2CntBlk) == 72, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PmTmrBlk) == 76, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Gpe0Blk) == 80, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Gpe1Blk) == 84, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1EvtLen) == 88, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm1CntLen) == 89, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Pm2CntLen) == 90, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PmTmrLen) == 91, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Gpe0BlkLen) == 92, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Gpe1BlkLen) == 93, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Gpe1Base) == 94, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, CstCnt) == 95, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PLvl2Lat) == 96, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, PLvl3Lat) == 98, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, FlushSize) == 100, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, FlushStride) == 102, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, DutyOffset) == 104, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, DutyWidth) == 105, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, DayAlrm) == 106, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, MonAlrm) == 107, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Century) == 108, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, IaPcBootArch) == 109, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Reserved1) == 111, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, Flags) == 112, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, ResetReg) == 116, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, ResetValue) == 128, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, ArmBootArch) == 129, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, MinorVersion) == 131, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XFirmwareCtrl) == 132, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XDsdt) == 140, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPm1aEvtBlk) == 148, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPm1bEvtBlk) == 160, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPm1aCntBlk) == 172, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPm1bCntBlk) == 184, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPm2CntBlk) == 196, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XPmTmrBlk) == 208, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XGpe0Blk) == 220, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, XGpe1Blk) == 232, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, SleepControlReg) == 244, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, SleepStatusReg) == 256, "FADT layout");
static_assert(offsetof(EFI_ACPI_FADT, HypervisorVendorIdentity) == 268, "FADT layout");

#pragma pack(pop)

// --- ACPI table protocol ---------------------------------------------------

struct EFI_ACPI_TABLE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(const EFI_ACPI_TABLE_PROTOCOL *This,
                                                              const void *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize,
                                                              UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(const EFI_ACPI_TABLE_PROTOCOL *This,
                                                                UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16, "EFI_ACPI_TABLE_PROTOCOL layout");
static_assert(offsetof(EFI_ACPI_TABLE_PROTOCOL, InstallAcpiTable) == 0,
              "ACPI table protocol layout");
static_assert(offsetof(EFI_ACPI_TABLE_PROTOCOL, UninstallAcpiTable) == 8,
              "ACPI table protocol layout");

// --- ACPI SDT protocol -----------------------------------------------------

// Bit mask of the ACPI versions a table belongs to.
using EFI_ACPI_TABLE_VERSION = uint32_t;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_6_0 = 1u << 6;
// Every version from 2.0 on: the tables whose FADT carries X_DSDT.
constexpr EFI_ACPI_TABLE_VERSION kAcpiTableVersions2AndLater =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
    EFI_ACPI_TABLE_VERSION_5_0 | EFI_ACPI_TABLE_VERSION_6_0;
static_assert(kAcpiTableVersions2AndLater == 0x7C, "versions 2.0 to 6.0");

using EFI_ACPI_SDT_HEADER = EFI_ACPI_DESCRIPTION_HEADER;
using EFI_ACPI_HANDLE = void *;
using EFI_ACPI_DATA_TYPE = uint32_t;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_NOTIFICATION_FN)(EFI_ACPI_SDT_HEADER *Table,
                                                     EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

// The SDT operations take no This pointer.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_ACPI_TABLE2)(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                     EFI_ACPI_TABLE_VERSION *Version,
                                                     UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_REGISTER_NOTIFY)(BOOLEAN Register,
                                                     EFI_ACPI_NOTIFICATION_FN Notification);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_OPEN)(void *Buffer, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_OPEN_SDT)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_CLOSE)(EFI_ACPI_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_CHILD)(EFI_ACPI_HANDLE ParentHandle,
                                               EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_OPTION)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                EFI_ACPI_DATA_TYPE *DataType, const void **Data,
                                                UINTN *DataSize);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_SET_OPTION)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                const void *Data, UINTN DataSize);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_FIND_PATH)(EFI_ACPI_HANDLE HandleIn, void *AcpiPath,
                                               EFI_ACPI_HANDLE *HandleOut);

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  uint32_t Reserved0;  // alignment gap before the first operation
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  EFI_ACPI_REGISTER_NOTIFY RegisterNotify;
  EFI_ACPI_OPEN Open;
  EFI_ACPI_OPEN_SDT OpenSdt;
  EFI_ACPI_CLOSE Close;
  EFI_ACPI_GET_CHILD GetChild;
  EFI_ACPI_GET_OPTION GetOption;
  EFI_ACPI_SET_OPTION SetOption;
  EFI_ACPI_FIND_PATH FindPath;
};
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80, "EFI_ACPI_SDT_PROTOCOL layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, AcpiVersion) == 0x00, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 0x08, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, RegisterNotify) == 0x10, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, Open) == 0x18, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, OpenSdt) == 0x20, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, Close) == 0x28, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetChild) == 0x30, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetOption) == 0x38, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, SetOption) == 0x40, "ACPI SDT protocol layout");
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 0x48, "ACPI SDT protocol layout");
